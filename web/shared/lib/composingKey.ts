// An Enter that belongs to an input method: it confirms the composition, not the line.

export interface KeyLike {
  key?: string;
  isComposing?: boolean;
  keyCode?: number;
}

/** True while an input method is composing; some browsers report only keyCode 229 for it. */
export const isComposingKey = (e: KeyLike): boolean => e.isComposing === true || e.keyCode === 229;

/** An Enter that ends the line: pressed outside any composition. */
export const isLineEnter = (e: KeyLike): boolean => e.key === 'Enter' && !isComposingKey(e);

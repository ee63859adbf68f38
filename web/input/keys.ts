// Keys: presses with modifiers, chords by the remote system, characters as physical keys, the quick actions.
import { type InputEvent, keyDown, keyUp } from './inputEvent';

export type RemoteOs = 'macos' | 'windows' | 'linux';
export type ModifierName = 'Control' | 'Shift' | 'Alt' | 'Meta';

export const MODIFIER_CODES: Readonly<Record<ModifierName, string>> = Object.freeze({
  Control: 'ControlLeft',
  Shift: 'ShiftLeft',
  Alt: 'AltLeft',
  Meta: 'MetaLeft',
});

/** The modifier of copy, paste and the like: Command on macOS, Control elsewhere. */
export const primaryModifier = (os: RemoteOs): string => (os === 'macos' ? 'MetaLeft' : 'ControlLeft');

/** Modifiers down in order, the key down and up, the modifiers up in reverse order. */
export function keyWithModifiers(code: string, modifiers: readonly ModifierName[] = []): InputEvent[] {
  const mods = modifiers.map((m) => MODIFIER_CODES[m]);
  return [...mods.map(keyDown), keyDown(code), keyUp(code), ...[...mods].reverse().map(keyUp)];
}

/** Every code down in order, then up in reverse order. */
export function keyChord(codes: readonly string[]): InputEvent[] {
  return [...codes.map(keyDown), ...[...codes].reverse().map(keyUp)];
}

const UNSHIFTED: Record<string, string> = {
  ' ': 'Space',
  '\n': 'Enter',
  '\r': 'Enter',
  '\t': 'Tab',
  '-': 'Minus',
  '=': 'Equal',
  '[': 'BracketLeft',
  ']': 'BracketRight',
  '\\': 'Backslash',
  ';': 'Semicolon',
  "'": 'Quote',
  '`': 'Backquote',
  ',': 'Comma',
  '.': 'Period',
  '/': 'Slash',
};

const SHIFTED: Record<string, string> = {
  '!': 'Digit1',
  '@': 'Digit2',
  '#': 'Digit3',
  $: 'Digit4',
  '%': 'Digit5',
  '^': 'Digit6',
  '&': 'Digit7',
  '*': 'Digit8',
  '(': 'Digit9',
  ')': 'Digit0',
  _: 'Minus',
  '+': 'Equal',
  '{': 'BracketLeft',
  '}': 'BracketRight',
  '|': 'Backslash',
  ':': 'Semicolon',
  '"': 'Quote',
  '~': 'Backquote',
  '<': 'Comma',
  '>': 'Period',
  '?': 'Slash',
};

export interface CharKey {
  code: string;
  shift: boolean;
}

/** The physical key of one UTF-16 unit on a US layout, or null. */
export function charToKey(ch: string): CharKey | null {
  if (ch.length !== 1) return null;
  if (ch >= 'a' && ch <= 'z') return { code: `Key${ch.toUpperCase()}`, shift: false };
  if (ch >= 'A' && ch <= 'Z') return { code: `Key${ch}`, shift: true };
  if (ch >= '0' && ch <= '9') return { code: `Digit${ch}`, shift: false };
  if (ch in UNSHIFTED) return { code: UNSHIFTED[ch], shift: false };
  if (ch in SHIFTED) return { code: SHIFTED[ch], shift: true };
  return null;
}

/** The presses that type a text, or null when some character has no key. */
export function textAsKeys(text: string): InputEvent[] | null {
  const out: InputEvent[] = [];
  for (let i = 0; i < text.length; i++) {
    const k = charToKey(text[i]);
    if (!k) return null;
    out.push(...keyWithModifiers(k.code, k.shift ? ['Shift'] : []));
  }
  return out;
}

export const showDesktopCodes = (os: RemoteOs): string[] => (os === 'macos' ? ['F11'] : ['MetaLeft', 'KeyD']);

export function showTaskViewCodes(os: RemoteOs): string[] {
  if (os === 'macos') return ['F3'];
  if (os === 'windows') return ['MetaLeft', 'Tab'];
  return ['MetaLeft'];
}

export type QuickActionId = 'copy' | 'paste' | 'selectAll' | 'undo' | 'desktop' | 'taskView' | 'esc' | 'enter';

export interface QuickAction {
  id: QuickActionId;
  label: string;
  macHint?: string;
  otherHint?: string;
}

export const quickActions: readonly QuickAction[] = Object.freeze([
  { id: 'copy', label: '复制', macHint: '⌘C', otherHint: 'Ctrl+C' },
  { id: 'paste', label: '粘贴', macHint: '⌘V', otherHint: 'Ctrl+V' },
  { id: 'selectAll', label: '全选', macHint: '⌘A', otherHint: 'Ctrl+A' },
  { id: 'undo', label: '撤销', macHint: '⌘Z', otherHint: 'Ctrl+Z' },
  { id: 'desktop', label: '桌面', macHint: 'F11', otherHint: 'Win+D' },
  { id: 'taskView', label: '多任务', macHint: 'F3', otherHint: 'Win+Tab' },
  { id: 'esc', label: 'Esc' },
  { id: 'enter', label: '回车' },
]);

export function quickActionHint(a: QuickAction, os: RemoteOs): string | undefined {
  return os === 'macos' ? a.macHint : (a.otherHint ?? a.macHint);
}

/** Adds a modifier at the end of the sticky list, or removes it. */
export function toggleModifier(list: readonly ModifierName[], m: ModifierName): ModifierName[] {
  return list.includes(m) ? list.filter((x) => x !== m) : [...list, m];
}

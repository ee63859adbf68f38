// The in-session tips, and which of them were seen; the settings page forgets them all.
import { readJson, writeJson } from '../lib/storage';

export const TIPS_KEY = 'dravik/newbieTips/v1';

export interface Tip {
  title: string;
  text: string;
}

export const TIPS: Readonly<Record<string, Tip>> = Object.freeze({
  'ops-mouse-buttons': { title: '鼠标按键', text: '底部显示左/右键与滚轮。' },
  'display-os-res': { title: '系统分辨率', text: '默认只限推流；开启后尝试改电脑分辨率。' },
});

/** The ids marked seen; an unreadable value counts as nothing seen. */
export function readSeenTips(): Record<string, true> {
  const stored = readJson(TIPS_KEY);
  const seen = stored && typeof stored === 'object' ? (stored as { seen?: unknown }).seen : null;
  if (!seen || typeof seen !== 'object' || Array.isArray(seen)) return {};
  const out: Record<string, true> = {};
  for (const [id, v] of Object.entries(seen)) if (v === true) out[id] = true;
  return out;
}

export function markTipSeen(id: string): void {
  writeJson(TIPS_KEY, { seen: { ...readSeenTips(), [id]: true } });
}

export const resetSeenTips = (): void => writeJson(TIPS_KEY, { seen: {} });

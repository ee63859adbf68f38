// Rooms with a saved chat history, newest first.
import { readJson, removeKey } from '../lib/storage';

export const CHAT_HISTORY_PREFIX = 'mobile:chat-history:';

export interface ChatLine {
  from: 'me' | 'peer';
  text: string;
  ts: number;
}

export interface RecentChat {
  roomId: string;
  count: number;
  lastAt: number;
  last: ChatLine;
}

function readHistory(key: string): ChatLine[] {
  const raw = readJson(key);
  if (!Array.isArray(raw)) return [];
  return raw.filter(
    (m): m is ChatLine =>
      !!m && typeof m === 'object' && (m.from === 'me' || m.from === 'peer') && typeof m.text === 'string' && typeof m.ts === 'number',
  );
}

function keys(): string[] {
  try {
    return Object.keys(window.localStorage).filter((k) => k.startsWith(CHAT_HISTORY_PREFIX));
  } catch {
    return [];
  }
}

export function listRecentChats(): RecentChat[] {
  const out: RecentChat[] = [];
  for (const key of keys()) {
    const lines = readHistory(key);
    const last = lines[lines.length - 1];
    if (!last) continue;
    out.push({ roomId: key.slice(CHAT_HISTORY_PREFIX.length), count: lines.length, lastAt: last.ts, last });
  }
  return out.sort((a, b) => b.lastAt - a.lastAt);
}

export const clearRoomHistory = (roomId: string): void => removeKey(CHAT_HISTORY_PREFIX + roomId);

/** "我" or "对方", ": " and the first 40 characters. */
export function lastLineText(line: ChatLine | undefined): string {
  if (!line) return '（无消息）';
  const chars = [...line.text];
  const text = chars.length > 40 ? `${chars.slice(0, 40).join('')}…` : line.text;
  return `${line.from === 'me' ? '我' : '对方'}: ${text}`;
}

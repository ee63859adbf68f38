// Chat messages of a session and their per-room history in local storage.
import { readJson, removeKey, writeJson } from '../../app/lib/storage';

export interface ChatMessage {
  from: 'me' | 'peer';
  text: string;
  ts: number;
}

export const CHAT_HISTORY_PREFIX = 'mobile:chat-history:';
/** Entries kept per room in storage. */
export const CHAT_HISTORY_MAX = 100;
/** Entries shown in a session's list. */
export const CHAT_LIST_MAX = 50;

const key = (room: string) => CHAT_HISTORY_PREFIX + room;

function isChatMessage(v: unknown): v is ChatMessage {
  if (!v || typeof v !== 'object') return false;
  const m = v as Record<string, unknown>;
  return (m.from === 'me' || m.from === 'peer') && typeof m.text === 'string' && typeof m.ts === 'number';
}

export function loadChatHistory(room: string): ChatMessage[] {
  const raw = readJson(key(room));
  if (!Array.isArray(raw)) return [];
  return raw.filter(isChatMessage).map((m) => ({ from: m.from, text: m.text, ts: m.ts }));
}

export function saveChatHistory(room: string, messages: ChatMessage[]): void {
  writeJson(key(room), messages.slice(-CHAT_HISTORY_MAX));
}

export function appendChatHistory(room: string, message: ChatMessage): ChatMessage[] {
  const next = [...loadChatHistory(room), message].slice(-CHAT_HISTORY_MAX);
  saveChatHistory(room, next);
  return next;
}

export function clearChatHistory(room: string): void {
  removeKey(key(room));
}

/** Appends to an on-screen list, keeping the newest 50. */
export const pushChatList = (list: ChatMessage[], message: ChatMessage): ChatMessage[] =>
  [...list, message].slice(-CHAT_LIST_MAX);

export interface RecentChat {
  roomId: string;
  count: number;
  lastTs: number;
  /** The last message, for the recent-chats page's line. */
  last: ChatMessage;
}

export function listRecentChats(): RecentChat[] {
  const rooms: string[] = [];
  try {
    const s = window.localStorage;
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k && k.startsWith(CHAT_HISTORY_PREFIX)) rooms.push(k.slice(CHAT_HISTORY_PREFIX.length));
    }
  } catch {
    return [];
  }
  const out: RecentChat[] = [];
  for (const roomId of rooms) {
    const h = loadChatHistory(roomId);
    const last = h[h.length - 1];
    if (last) out.push({ roomId, count: h.length, lastTs: last.ts, last });
  }
  return out.sort((a, b) => b.lastTs - a.lastTs);
}

/** The toast for a peer message while the chat panel is closed. */
export const peerChatToast = (text: string): string => `对端: ${text.slice(0, 60)}${text.length > 60 ? '...' : ''}`;

// Chat messages of a session and their per-room history in local storage.
import { useAuthStore } from '../../shared/auth/authStore';
import { keysStartingWith, readJson, readText, removeKey, writeText } from '../../shared/lib/storage';
import { fitChatText, utf8Length } from '../../session/chatText';

export interface ChatMessage {
  from: 'me' | 'peer';
  text: string;
  ts: number;
}

export const CHAT_HISTORY_PREFIX = 'mobile:chat-history:';
/** Entries kept per room in storage. */
export const CHAT_HISTORY_MAX = 100;
/** UTF-8 bytes of one room's stored history: the newest entries that fit are kept. */
export const CHAT_HISTORY_MAX_BYTES = 128 * 1024;
/** UTF-8 bytes of all rooms' histories together: the rooms quiet the longest go first. */
export const CHAT_HISTORIES_MAX_BYTES = 1024 * 1024;
/** Entries shown in a session's list. */
export const CHAT_LIST_MAX = 50;

/** Which account a room's history belongs to: the account signed in when it was last written. */
export const CHAT_OWNER_PREFIX = 'mobile:chat-owner:';

const key = (room: string) => CHAT_HISTORY_PREFIX + room;
const ownerKey = (room: string) => CHAT_OWNER_PREFIX + room;
const currentOwner = (): string => useAuthStore.getState().user?.id || 'anon';

/** Another account's history reads as empty, and so does one of nobody's. */
const ownHistory = (room: string, account = currentOwner()): boolean => readText(ownerKey(room)) === account;

function isChatMessage(v: unknown): v is ChatMessage {
  if (!v || typeof v !== 'object') return false;
  const m = v as Record<string, unknown>;
  return (m.from === 'me' || m.from === 'peer') && typeof m.text === 'string' && typeof m.ts === 'number';
}

export function loadChatHistory(room: string, account = currentOwner()): ChatMessage[] {
  if (!ownHistory(room, account)) return [];
  return readHistory(room);
}

function readHistory(room: string): ChatMessage[] {
  const raw = readJson(key(room));
  if (!Array.isArray(raw)) return [];
  // Older versions kept incoming lines of any length.
  return raw.filter(isChatMessage).map((m) => ({ from: m.from, text: fitChatText(m.text).text, ts: m.ts }));
}

/** The newest entries, at most 100, whose JSON array takes at most `maxBytes` of UTF-8. */
export function boundChatHistory(messages: ChatMessage[], maxBytes = CHAT_HISTORY_MAX_BYTES): ChatMessage[] {
  const kept: ChatMessage[] = [];
  let bytes = 2; // the brackets
  for (let i = messages.length - 1; i >= 0 && kept.length < CHAT_HISTORY_MAX; i--) {
    const size = utf8Length(JSON.stringify(messages[i])) + (kept.length ? 1 : 0);
    if (bytes + size > maxBytes) break;
    bytes += size;
    kept.push(messages[i]);
  }
  return kept.reverse();
}

export function saveChatHistory(room: string, messages: ChatMessage[], account = currentOwner()): ChatMessage[] {
  const kept = boundChatHistory(messages);
  const text = JSON.stringify(kept);
  // Space is made first, so that this write is not the one the storage quota refuses.
  pruneChatHistories(room, utf8Length(text));
  writeText(key(room), text);
  writeText(ownerKey(room), account);
  return kept;
}

/** Lines added to the room's history of `account` (the one signed in when they came). */
export function appendChatHistory(room: string, message: ChatMessage | ChatMessage[], account = currentOwner()): ChatMessage[] {
  return saveChatHistory(room, loadChatHistory(room, account).concat(message), account);
}

export { currentOwner as chatHistoryOwner };

export function clearChatHistory(room: string): void {
  removeKey(key(room));
  removeKey(ownerKey(room));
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

const storedRooms = (): string[] => keysStartingWith(CHAT_HISTORY_PREFIX).map((k) => k.slice(CHAT_HISTORY_PREFIX.length));

/** Drops whole histories (of every account), the longest quiet first, until all fit beside `keep`'s `keepBytes`. */
function pruneChatHistories(keep: string, keepBytes: number): void {
  const others = storedRooms()
    .filter((room) => room !== keep)
    .map((room) => ({ room, bytes: utf8Length(readText(key(room)) ?? '') }));
  let total = others.reduce((n, r) => n + r.bytes, keepBytes);
  if (total <= CHAT_HISTORIES_MAX_BYTES) return;
  const lastTs = (room: string) => readHistory(room).at(-1)?.ts ?? -Infinity;
  const oldestFirst = others.map((r) => ({ ...r, lastTs: lastTs(r.room) })).sort((a, b) => a.lastTs - b.lastTs);
  for (const r of oldestFirst) {
    if (total <= CHAT_HISTORIES_MAX_BYTES) break;
    clearChatHistory(r.room);
    total -= r.bytes;
  }
}

/**
 * Once at start: the histories an older version kept without an owner go to `owner`, the account still
 * signed in from it; with nobody signed in they are what a sign-out left behind, so they go.
 */
export function adoptLegacyChatHistories(owner: string): void {
  for (const room of storedRooms()) {
    if (readText(ownerKey(room)) !== null) continue;
    if (owner === 'anon') removeKey(key(room));
    else writeText(ownerKey(room), owner);
  }
}

export function listRecentChats(): RecentChat[] {
  const rooms = storedRooms();
  const out: RecentChat[] = [];
  for (const roomId of rooms) {
    const h = loadChatHistory(roomId);
    const last = h[h.length - 1];
    if (last) out.push({ roomId, count: h.length, lastTs: last.ts, last });
  }
  return out.sort((a, b) => b.lastTs - a.lastTs);
}

export { peerChatToast } from '../../session/peerChat';

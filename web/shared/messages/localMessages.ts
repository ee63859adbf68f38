// The local message centre: each account's newest 50 messages in local storage, with a change event.
import { currentOwner, ownerOf, storedOwner } from '../auth/accountKeys';
import { useAuthStore } from '../auth/authStore';
import { readJson, readText, removeKey, writeJson } from '../lib/storage';

/** Where older versions kept one list for whoever was signed in; its owner's key takes it over. */
export const MESSAGES_KEY = 'mobile:messages';
export const MESSAGES_CHANGED_EVENT = 'mobile-messages-changed';
export const MAX_MESSAGES = 50;

export type MessageKind = 'device' | 'pair' | 'billing' | 'wol' | 'file' | 'security' | 'info' | (string & {});

export interface LocalMessage {
  id: string;
  kind: MessageKind;
  title: string;
  body?: string;
  createdAt: number;
  read: boolean;
}

/** The list of one account ("anon" while nobody is signed in). */
export const messagesKeyOf = (owner: string): string => `${MESSAGES_KEY}:${owner}`;

const currentKey = (): string => messagesKeyOf(currentOwner());

function isMessage(v: unknown): v is LocalMessage {
  if (!v || typeof v !== 'object') return false;
  const m = v as Record<string, unknown>;
  return typeof m.id === 'string' && typeof m.title === 'string' && typeof m.createdAt === 'number';
}

function parse(raw: unknown): LocalMessage[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(isMessage).map((m) => ({ ...m, read: m.read === true }));
}

const load = (key = currentKey()): LocalMessage[] => parse(readJson(key));

function save(list: LocalMessage[], key = currentKey()): void {
  writeJson(key, list.slice(-MAX_MESSAGES));
}

function changed(): void {
  try {
    window.dispatchEvent(new Event(MESSAGES_CHANGED_EVENT));
  } catch {
    // no window: nobody listens
  }
}

/** Adds a message to the list of `owner` (the account an answer belongs to), the signed-in account's by default. */
export function addLocalMessage(kind: MessageKind, title: string, body?: string, owner = currentOwner()): LocalMessage {
  const now = Date.now();
  const entry: LocalMessage = {
    id: `${now}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`,
    kind,
    title,
    ...(body !== undefined ? { body } : {}),
    createdAt: now,
    read: false,
  };
  const key = messagesKeyOf(owner);
  try {
    save([...load(key), entry], key);
  } catch {
    // adding never fails towards the caller
  }
  changed();
  return entry;
}

export function listLocalMessages(): LocalMessage[] {
  return load().sort((a, b) => b.createdAt - a.createdAt);
}

export function countUnreadLocalMessages(): number {
  return load().filter((m) => !m.read).length;
}

function update(change: (list: LocalMessage[]) => LocalMessage[] | null): void {
  const next = change(load());
  if (!next) return;
  save(next);
  changed();
}

export function markLocalMessageRead(id: string): void {
  update((list) => {
    const m = list.find((x) => x.id === id);
    if (!m || m.read) return null;
    m.read = true;
    return list;
  });
}

export function markAllLocalMessagesRead(): void {
  update((list) => (list.some((m) => !m.read) ? list.map((m) => ({ ...m, read: true })) : null));
}

export function deleteLocalMessage(id: string): void {
  update((list) => (list.some((m) => m.id === id) ? list.filter((m) => m.id !== id) : null));
}

export function clearLocalMessages(): void {
  save([]);
  changed();
}

/**
 * Once at start, before anyone signs in or out: the list an older version kept for every account
 * goes to the account still signed in from that version. With nobody signed in it is what a
 * sign-out left behind, which this version would have cleared, so it goes.
 */
export function adoptLegacyLocalMessages(): void {
  if (readText(MESSAGES_KEY) === null) return;
  const legacy = parse(readJson(MESSAGES_KEY));
  removeKey(MESSAGES_KEY);
  const owner = storedOwner();
  if (owner === 'anon' || legacy.length === 0) return;
  const key = messagesKeyOf(owner);
  const own = load(key);
  const ids = new Set(own.map((m) => m.id));
  save([...legacy.filter((m) => !ids.has(m.id)), ...own], key);
}

// Another account's list is another list: every reader reads again when the account changes.
useAuthStore.subscribe((s, prev) => {
  if (ownerOf(s.user) !== ownerOf(prev.user)) changed();
});

/** "刚刚", minutes, hours or days ago (rounded), else the local date. */
export function relativeTime(ms: number, now = Date.now()): string {
  const diff = now - ms;
  if (diff < 60_000) return '刚刚';
  if (diff < 3_600_000) return `${Math.round(diff / 60_000)} 分钟前`;
  if (diff < 86_400_000) return `${Math.round(diff / 3_600_000)} 小时前`;
  if (diff < 7 * 86_400_000) return `${Math.round(diff / 86_400_000)} 天前`;
  return new Date(ms).toLocaleDateString();
}

export const messageKinds: Record<string, { label: string; icon: string; colour: string }> = {
  device: { label: '设备', icon: '🖥️', colour: 'cyan' },
  pair: { label: '配对码', icon: '🔗', colour: 'sky' },
  billing: { label: '账单', icon: '💎', colour: 'emerald' },
  wol: { label: '远程开机', icon: '⚡', colour: 'violet' },
  file: { label: '文件', icon: '📄', colour: 'sky' },
  security: { label: '安全', icon: '🔒', colour: 'amber' },
  info: { label: '通知', icon: '🔔', colour: 'slate' },
};

export const kindInfo = (kind: string) => messageKinds[kind] ?? messageKinds.info;

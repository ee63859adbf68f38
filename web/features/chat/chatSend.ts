// Sending one chat message: trim, cut to 8 KiB of UTF-8, seal, send, record.
import { encryptChat } from '../../app/frameCommands';
import { errorText } from '../../app/lib/errorText';
import type { ToastFn } from '../shared/sessionLink';
import type { ChatMessage } from './chatHistory';

/** Largest chat text sent, in UTF-8 bytes. */
export const CHAT_MAX_BYTES = 8192;
export const CHAT_CUT_TOAST = '消息过长，已截断至 8KB';

const utf8Length = (s: string) => new TextEncoder().encode(s).length;

/** The longest prefix (at most 8,192 UTF-16 units) whose UTF-8 form fits; `cut` when shortened. */
export function fitChatText(text: string, maxBytes = CHAT_MAX_BYTES): { text: string; cut: boolean } {
  if (utf8Length(text) <= maxBytes) return { text, cut: false };
  // The prefix's UTF-8 length only grows with its length: search for the longest that fits.
  let lo = 0;
  let hi = Math.min(text.length, maxBytes);
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (utf8Length(text.slice(0, mid)) <= maxBytes) lo = mid;
    else hi = mid - 1;
  }
  // Never end on half of a surrogate pair (it would arrive as U+FFFD).
  const last = text.charCodeAt(lo - 1);
  if (lo > 0 && last >= 0xd800 && last <= 0xdbff) lo--;
  return { text: text.slice(0, lo), cut: true };
}

export interface ChatSendContext {
  ready(): boolean;
  getSessionId(): string | null;
  send(bytes: Uint8Array): boolean;
  /** Adds to the list and the room's history. */
  addMessage(m: ChatMessage): void;
  clearInput(): void;
  showToast: ToastFn;
}

export async function sendChatMessage(raw: string, c: ChatSendContext): Promise<void> {
  const sessionId = c.getSessionId();
  if (!c.ready() || !sessionId || raw.trim() === '') return;
  const { text, cut } = fitChatText(raw.trim());
  if (cut) c.showToast(CHAT_CUT_TOAST);
  const tsMs = Date.now();
  try {
    const frame = await encryptChat(sessionId, text, tsMs);
    if (!c.send(frame)) throw new Error('通道未就绪');
    c.addMessage({ from: 'me', text, ts: tsMs });
    c.clearInput();
  } catch (e) {
    c.showToast(`发送失败: ${errorText(e)}`);
  }
}

/** A CHAT plaintext from the peer as a list entry, or null when malformed. */
export function parsePeerChat(plain: Uint8Array, now = Date.now()): ChatMessage | null {
  try {
    const v = JSON.parse(new TextDecoder().decode(plain)) as { text?: unknown; ts?: unknown };
    if (!v || typeof v.text !== 'string') return null;
    const ts = typeof v.ts === 'number' && v.ts > 0 ? v.ts : now;
    return { from: 'peer', text: v.text, ts };
  } catch {
    return null;
  }
}

/** A sender that ignores calls while one is still running: a double tap on "发送" sends once. */
export function oneAtATime<A extends unknown[]>(send: (...args: A) => Promise<void>): (...args: A) => Promise<void> {
  let running = false;
  return async (...args: A) => {
    if (running) return;
    running = true;
    try {
      await send(...args);
    } finally {
      running = false;
    }
  };
}

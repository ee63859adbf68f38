// Sending one chat message (trim, cut to 8 KiB of UTF-8, seal, send, record) and reading the peer's.
import { encryptChat } from '../../shared/platform/frameCommands';
import { errorText } from '../../shared/lib/errorText';
import type { ToastFn } from '../shared/sessionLink';
import type { ChatMessage } from './chatHistory';
import { fitChatText } from '../../session/chatText';

export const CHAT_CUT_TOAST = '消息过长，已截断至 8KB';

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

export { parsePeerChat } from '../../session/peerChat';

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

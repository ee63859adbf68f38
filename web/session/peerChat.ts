// Chat lines from the peer as the receive path takes them: parsed, cut to the send limit, and
// the toast shown while the chat panel is closed.
import { fitChatText } from './chatText';
import type { ChatEntry } from './sessionTypes';

/** A CHAT plaintext from the peer as a list entry cut to the send limit, or null when malformed. */
export function parsePeerChat(plain: Uint8Array, now = Date.now()): ChatEntry | null {
  try {
    const v = JSON.parse(new TextDecoder().decode(plain)) as { text?: unknown; ts?: unknown };
    if (!v || typeof v.text !== 'string') return null;
    const ts = typeof v.ts === 'number' && v.ts > 0 ? v.ts : now;
    return { from: 'peer', text: fitChatText(v.text).text, ts };
  } catch {
    return null;
  }
}

/** The toast for a peer message while the chat panel is closed. */
export const peerChatToast = (text: string): string => `对端: ${text.slice(0, 60)}${text.length > 60 ? '...' : ''}`;

/** Toasts of a flood of peer lines: at most one per `gapMs`; the lines between are only listed. */
export class PeerChatToasts {
  private lastAt = -Infinity;

  constructor(
    private readonly show: (text: string) => void,
    private readonly now: () => number,
    private readonly gapMs = 1_500,
  ) {}

  offer(text: string): void {
    const t = this.now();
    if (t - this.lastAt < this.gapMs) return;
    this.lastAt = t;
    this.show(peerChatToast(text));
  }
}

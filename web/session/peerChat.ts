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

/**
 * Toasts of a flood of peer lines: at most one per `gapMs`. Lines that come sooner wait for the
 * gap's end, when the newest of them is toasted (unless the panel was opened meanwhile), so the
 * peer's last line is never left untold.
 */
export class PeerChatToasts {
  private lastAt = -Infinity;
  private held: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly show: (text: string) => void,
    private readonly now: () => number,
    /** Whether a toast is still wanted (the chat panel is closed). */
    private readonly wanted: () => boolean = () => true,
    private readonly gapMs = 1_500,
  ) {}

  offer(text: string): void {
    const wait = this.lastAt + this.gapMs - this.now();
    if (wait <= 0) return this.toast(text);
    this.held = text;
    this.timer ??= setTimeout(() => {
      this.timer = null;
      const newest = this.held;
      this.held = null;
      if (newest !== null && this.wanted()) this.toast(newest);
    }, wait);
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.held = null;
  }

  private toast(text: string): void {
    this.stop();
    this.lastAt = this.now();
    this.show(peerChatToast(text));
  }
}

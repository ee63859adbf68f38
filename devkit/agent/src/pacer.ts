// Spacing of large media pieces. Headless Chromium on loopback loses whole messages of the
// unreliable channel when about 150 KB arrive in one burst; a few milliseconds after each
// large piece avoid that (measured by bench/browser.sh).
import { realTimers, type Timers } from './timers.ts';

export const LARGE_PIECE = 32 * 1024;

interface Queued {
  piece: Buffer;
  msg: number;
}

export interface PacedChannel {
  readonly readyState: string;
  readonly bufferedAmount: number;
  send(data: Uint8Array<ArrayBuffer>): void;
}

export class PiecePacer {
  private queue: Queued[] = [];
  private cancel: (() => void) | null = null;
  private msgNo = 0;
  queuedBytes = 0;
  /** Messages whose remaining pieces were dropped. */
  abandoned = 0;

  /** `highWater`: pieces wait no longer than until the channel holds this much. */
  constructor(
    private dc: PacedChannel,
    private gapMs: number,
    private highWater: number,
    private log: (l: string) => void,
    private timers: Timers = realTimers,
  ) {}

  /** Queues the pieces of one message; the first leaves at once when nothing waits. */
  enqueue(pieces: Buffer[]): void {
    const msg = ++this.msgNo;
    for (const piece of pieces) {
      this.queue.push({ piece, msg });
      this.queuedBytes += piece.length;
    }
    if (!this.cancel) this.pump();
  }

  clear(): void {
    this.cancel?.();
    this.cancel = null;
    this.queue = [];
    this.queuedBytes = 0;
  }

  private dropRest(msg: number): void {
    this.abandoned++;
    this.queue = this.queue.filter((q) => {
      if (q.msg !== msg) return true;
      this.queuedBytes -= q.piece.length;
      return false;
    });
  }

  private pump(): void {
    this.cancel = null;
    while (this.queue.length) {
      if (this.dc.readyState !== 'open') return this.clear();
      const { piece, msg } = this.queue[0];
      if (this.dc.bufferedAmount > this.highWater) {
        this.dropRest(msg);
        continue;
      }
      this.queue.shift();
      this.queuedBytes -= piece.length;
      try {
        this.dc.send(piece as Uint8Array<ArrayBuffer>);
      } catch (e) {
        this.log(`[rtc] media send failed: ${(e as Error).message}`);
        this.dropRest(msg);
        continue;
      }
      if (piece.length >= LARGE_PIECE && this.gapMs > 0 && this.queue.length) {
        this.cancel = this.timers.after(this.gapMs, () => this.pump());
        return;
      }
    }
  }
}

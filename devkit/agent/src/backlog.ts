// What the agent's channels hold that has not left on the wire. A channel's bufferedAmount
// counts only what waits above the SCTP stack, and this stack takes about 2 MB before it refuses
// more, so on a slow link a picture can wait a second behind earlier ones while bufferedAmount
// shows little. The connection's statistics tell what the stack took (the channels' bytesSent)
// and what left (the transport's bytesSent); what it took and did not send is what it holds.
// Wire bytes carry packet overhead besides the payload, so the figure errs low, never high,
// and it is kept at 0 or above.
import { realTimers, type Timers } from './timers.ts';

/** Totals since the connection began: payload bytes the channels' stack took, bytes on the wire. */
export interface SendCounters {
  accepted: number;
  wire: number;
}

/** Reads the counters from a peer connection's statistics; null when they are missing. */
export async function readSendCounters(pc: { getStats(): Promise<RTCStatsReport> }): Promise<SendCounters | null> {
  const report = await pc.getStats();
  let accepted = 0;
  let wire = 0;
  let channels = 0;
  let transports = 0;
  report.forEach((r: { type?: string; bytesSent?: unknown }) => {
    if (typeof r.bytesSent !== 'number') return;
    if (r.type === 'data-channel') {
      accepted += r.bytesSent;
      channels++;
    } else if (r.type === 'transport') {
      wire += r.bytesSent;
      transports++;
    }
  });
  return channels && transports ? { accepted, wire } : null;
}

export class SendBacklog {
  /** Bytes inside the stack at the last reading. */
  private held = 0;
  private last: SendCounters | null = null;
  /** Bytes handed to the channels since the last reading was asked for. */
  private since = 0;
  private cancel: (() => void) | null = null;
  private reading = false;
  private stopped = false;

  constructor(
    private readonly read: () => Promise<SendCounters | null>,
    private readonly everyMs = 10,
    private readonly timers: Timers = realTimers,
  ) {}

  /** Reads the counters every `everyMs` until stopped. */
  start(): void {
    this.stopped = false;
    if (!this.cancel && !this.reading) this.schedule();
  }

  stop(): void {
    this.stopped = true;
    this.cancel?.();
    this.cancel = null;
  }

  /** `n` payload bytes were handed to a channel. */
  handed(n: number): void {
    this.since += n;
  }

  /**
   * Bytes that may still wait inside the stack: what it held at the last reading and all that
   * was handed since (some of which the channel's bufferedAmount shows as well).
   */
  get bytes(): number {
    return this.held + this.since;
  }

  /** Takes one reading now (the timer does this on its own). */
  async update(): Promise<void> {
    if (this.reading) return;
    this.reading = true;
    const asked = this.since;
    try {
      const c = await this.read();
      if (c) {
        if (this.last) this.held = Math.max(0, this.held + (c.accepted - this.last.accepted) - (c.wire - this.last.wire));
        this.last = c;
      }
    } catch {
      // no reading this time: what the stack held stays as it was
    } finally {
      // Handed bytes count until a reading could have covered them, whatever it gave: a
      // connection without these counters must not look ever fuller.
      this.since = Math.max(0, this.since - asked);
      this.reading = false;
    }
  }

  private schedule(): void {
    this.cancel = this.timers.after(this.everyMs, () => {
      this.cancel = null;
      void this.update().then(() => {
        if (!this.stopped && !this.cancel) this.schedule();
      });
    });
  }
}

// Sends one audio frame every 20 ms, on time on average (no bursts after a stall).
import { realTimers, type Timers } from '../timers.ts';
import { type AudioKind, pcmTone, renderOpusTone } from './opus.ts';

export interface AudioStreamerOptions {
  kind: AudioKind;
  /** Seals and sends one `AUDO` plaintext; false when it could not go out. */
  send: (plaintext: Buffer) => boolean;
  log: (line: string) => void;
  timers?: Timers;
}

export interface AudioFigures {
  kind: AudioKind;
  framesSent: number;
  framesDropped: number;
}

let opusLoop: Promise<Buffer[]> | null = null;

/** The Opus loop is rendered once per process. */
function loop(kind: AudioKind): Promise<Buffer[]> {
  if (kind === 'pcm') return Promise.resolve(pcmTone());
  opusLoop ??= renderOpusTone();
  opusLoop.catch(() => (opusLoop = null));
  return opusLoop;
}

export const AUDIO_FRAME_MS = 20;

export class AudioStreamer {
  private frames: Buffer[] | null = null;
  private pos = 0;
  private cancel: (() => void) | null = null;
  private running = false;
  private nextAt = 0;
  private readonly timers: Timers;
  framesSent = 0;
  framesDropped = 0;

  constructor(private opts: AudioStreamerOptions) {
    this.timers = opts.timers ?? realTimers;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    loop(this.opts.kind).then(
      (frames) => {
        this.frames = frames;
        if (this.running && !this.cancel) {
          this.nextAt = this.timers.now();
          this.tick();
        }
      },
      (e) => this.opts.log(`[audio] render failed: ${(e as Error).message}`),
    );
  }

  stop(): void {
    this.running = false;
    this.cancel?.();
    this.cancel = null;
  }

  figures(): AudioFigures {
    return { kind: this.opts.kind, framesSent: this.framesSent, framesDropped: this.framesDropped };
  }

  private tick(): void {
    this.cancel = null;
    if (!this.running || !this.frames?.length) return;
    const frame = this.frames[this.pos];
    this.pos = (this.pos + 1) % this.frames.length;
    let ok = false;
    try {
      ok = this.opts.send(frame);
    } catch (e) {
      this.opts.log(`[audio] send failed: ${(e as Error).message}`);
    }
    if (ok) this.framesSent++;
    else this.framesDropped++;
    const t = this.timers.now();
    this.nextAt += AUDIO_FRAME_MS;
    if (this.nextAt < t - AUDIO_FRAME_MS) this.nextAt = t;
    this.cancel = this.timers.after(Math.max(0, this.nextAt - t), () => this.tick());
  }
}

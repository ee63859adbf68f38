// Paces pictures of the current loop at the requested rate; a new configuration takes over
// at its first (key) picture once it is rendered.
import { configKey, LoopCache, type Picture, type RenderedLoop, type StreamConfig } from './encode.ts';

export interface SendOutcome {
  ok: boolean;
  bytes: number;
}

export interface StreamerOptions {
  cache: LoopCache;
  /** Seals and sends one picture; `headerMs` is the send time stamp written into the frame. */
  send: (picture: Picture, loop: RenderedLoop) => SendOutcome;
  log: (line: string) => void;
}

export interface StreamFigures {
  framesSent: number;
  framesDropped: number;
  fps: number;
  kbps: number;
  encodeMs: number;
}

export class VideoStreamer {
  private loop: RenderedLoop | null = null;
  private wanted: StreamConfig | null = null;
  private pos = 0;
  private timer: NodeJS.Timeout | null = null;
  private running = false;
  private nextAt = 0;
  private window: { t: number; bytes: number }[] = [];
  framesSent = 0;
  framesDropped = 0;

  constructor(private opts: StreamerOptions) {}

  get config(): StreamConfig | null {
    return this.loop?.config ?? null;
  }

  /** The loop being played. */
  get current(): RenderedLoop | null {
    return this.loop;
  }

  get pendingConfig(): StreamConfig | null {
    return this.wanted;
  }

  /** Asks for a configuration; the current loop keeps playing until the new one is ready. */
  configure(config: StreamConfig): void {
    const key = configKey(config);
    if (this.wanted && configKey(this.wanted) === key && this.wanted.fps === config.fps) return;
    this.wanted = { ...config };
    const asked = this.wanted;
    this.opts.cache.get(config).then(
      (loop) => {
        if (this.wanted !== asked) return;
        const changed = !this.loop || configKey(this.loop.config) !== key;
        this.loop = { ...loop, config: { ...asked } };
        if (changed) this.pos = 0;
        this.opts.log(`[video] now ${key} at ${asked.fps} fps`);
        if (this.running && !this.timer) this.schedule(0);
      },
      (e) => this.opts.log(`[video] render of ${key} failed: ${(e as Error).message}`),
    );
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.nextAt = performance.now();
    if (this.loop) this.schedule(0);
  }

  stop(): void {
    this.running = false;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  figures(): StreamFigures {
    const t = performance.now();
    this.window = this.window.filter((w) => t - w.t <= 2_000);
    const bytes = this.window.reduce((s, w) => s + w.bytes, 0);
    const span = 2;
    return {
      framesSent: this.framesSent,
      framesDropped: this.framesDropped,
      fps: Math.round((this.window.length / span) * 10) / 10,
      kbps: Math.round((bytes * 8) / span / 1000),
      encodeMs: Math.round((this.loop?.encodeMs ?? 0) * 10) / 10,
    };
  }

  private schedule(delay: number): void {
    this.timer = setTimeout(() => this.tick(), Math.max(0, delay));
  }

  private tick(): void {
    this.timer = null;
    if (!this.running || !this.loop) return;
    const loop = this.loop;
    const pic = loop.pictures[this.pos % loop.pictures.length];
    this.pos = (this.pos + 1) % loop.pictures.length;
    let out: SendOutcome = { ok: false, bytes: 0 };
    try {
      out = this.opts.send(pic, loop);
    } catch (e) {
      this.opts.log(`[video] send failed: ${(e as Error).message}`);
    }
    if (out.ok) {
      this.framesSent++;
      this.window.push({ t: performance.now(), bytes: out.bytes });
    } else {
      this.framesDropped++;
      // A lost H.264 picture breaks the ones that refer to it: go on from a key picture.
      if (loop.config.codec === 'H264') this.pos = 0;
    }
    const interval = 1000 / loop.config.fps;
    const t = performance.now();
    this.nextAt += interval;
    // After a stall, start afresh rather than sending a burst.
    if (this.nextAt < t - interval) this.nextAt = t;
    this.schedule(this.nextAt - t);
  }
}

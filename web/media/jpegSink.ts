// Draws JPEG pictures on one canvas, one decode at a time; of the pictures that arrive meanwhile
// only the newest waits, so pictures are drawn in arrival order and never pile up.
import { capturePng, openContext, smooth, styleCanvas, type Ctx2D } from './canvasSurface';
import { FrameWindow } from './frameWindow';
import { decodeBitmap as defaultDecode, type DecodeBitmap } from './jpegDecode';

export interface FrameStats {
  fps: number;
  srcWidth: number;
  srcHeight: number;
  dropped: number;
}

export const emptyFrameStats: Readonly<FrameStats> = Object.freeze({ fps: 0, srcWidth: 0, srcHeight: 0, dropped: 0 });

export const MIN_JPEG_BYTES = 16;
export const STATS_EVERY_MS = 500;
export const PROBLEM_EVERY_MS = 4_000;
export const PROBLEM_AFTER_FAILS = 3;
export const NEAR_BLACK_MEAN = 6;
export const NEAR_BLACK_MIN_JPEG = 40_000;
const NEAR_BLACK_MIN_SIDE = 8;

export interface JpegSinkOptions {
  canvas: HTMLCanvasElement;
  onStats?: (s: FrameStats) => void;
  onPaintProblem?: (reason: string) => void;
  decodeBitmap?: DecodeBitmap;
  /** Wall clock (ms since the epoch) for problem reports. */
  now?: () => number;
  /** Monotonic clock (ms) for paint times. */
  mono?: () => number;
}

export class JpegSink {
  private readonly canvas: HTMLCanvasElement;
  private ctx: Ctx2D;
  private readonly decode: DecodeBitmap;
  private readonly now: () => number;
  private readonly mono: () => number;
  private decoding = false;
  private pending: Uint8Array | null = null;
  private pendingDone: (() => void) | undefined;
  private closed = false;
  private readonly frameTimes = new FrameWindow();
  private lastStatsEmit = -Infinity;
  private consecutiveFail = 0;
  private lastProblemAt = -Infinity;
  dropped = 0;
  srcWidth = 0;
  srcHeight = 0;

  constructor(private readonly opts: JpegSinkOptions) {
    this.canvas = opts.canvas;
    const ctx = openContext(opts.canvas);
    if (!ctx) throw new Error('2d context unavailable');
    this.ctx = ctx;
    this.decode = opts.decodeBitmap ?? defaultDecode;
    this.now = opts.now ?? Date.now;
    this.mono = opts.mono ?? (() => performance.now());
  }

  /** One picture; `done` is called once it is drawn, replaced, refused or the sink is closed. */
  pushJpeg(bytes: Uint8Array, done?: () => void): void {
    if (this.closed) return done?.();
    if (this.decoding) {
      if (this.pending) {
        this.dropped++;
        this.pendingDone?.();
      }
      this.pending = bytes;
      this.pendingDone = done;
      return;
    }
    void this.decodeAndDraw(bytes, done);
  }

  /** Pictures painted during the last second, at this moment. */
  fps(): number {
    return this.frameTimes.count(this.mono());
  }

  stats(): FrameStats {
    return { fps: this.fps(), srcWidth: this.srcWidth, srcHeight: this.srcHeight, dropped: this.dropped };
  }

  captureFrame(): string | null {
    return capturePng(this.canvas);
  }

  /** Stops drawing: a decode still running is released unpainted. */
  close(): void {
    this.closed = true;
    this.pending = null;
    const done = this.pendingDone;
    this.pendingDone = undefined;
    done?.();
  }

  private async decodeAndDraw(bytes: Uint8Array, done?: () => void): Promise<void> {
    this.decoding = true;
    try {
      if (bytes.length < MIN_JPEG_BYTES || bytes[0] !== 0xff || bytes[1] !== 0xd8) {
        this.fail('not-jpeg');
      } else {
        try {
          const img = await this.decode(bytes);
          if (this.closed) {
            img.close?.();
            return;
          }
          this.srcWidth = img.width;
          this.srcHeight = img.height;
          this.fitCanvas(img.width, img.height);
          this.ctx.fillStyle = '#000';
          this.ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
          this.ctx.drawImage(img.image, 0, 0, this.canvas.width, this.canvas.height);
          img.close?.();
          this.sampleAndDetectBlack(bytes.length);
          this.consecutiveFail = 0;
          this.markFrame();
        } catch {
          this.fail('decode-fail');
        }
      }
    } finally {
      this.decoding = false;
      const next = this.pending;
      const nextDone = this.pendingDone;
      this.pending = null;
      this.pendingDone = undefined;
      done?.();
      if (next && !this.closed) void this.decodeAndDraw(next, nextDone);
      else nextDone?.();
    }
  }

  private fail(reason: string): void {
    this.dropped++;
    this.consecutiveFail++;
    this.maybeReportProblem(reason);
  }

  private fitCanvas(w: number, h: number): void {
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
      this.ctx = openContext(this.canvas) ?? this.ctx;
    }
    smooth(this.ctx);
    styleCanvas(this.canvas, `${w} / ${h}`);
  }

  private sampleAndDetectBlack(jpegBytes: number): void {
    // Only large files can report, so small ones skip the read-back altogether.
    if (jpegBytes <= NEAR_BLACK_MIN_JPEG) return;
    const { width: w, height: h } = this.canvas;
    if (w < NEAR_BLACK_MIN_SIDE || h < NEAR_BLACK_MIN_SIDE) return;
    try {
      const px = this.ctx.getImageData(Math.floor(w / 2) - 2, Math.floor(h / 2) - 2, 4, 4).data;
      let sum = 0;
      for (let i = 0; i < 64; i += 4) sum += px[i] + px[i + 1] + px[i + 2];
      const mean = sum / 48;
      if (mean < NEAR_BLACK_MEAN) this.maybeReportProblem(`near-black-paint avg=${mean.toFixed(1)} jpeg=${jpegBytes}`);
    } catch {
      // an unreadable canvas reports nothing
    }
  }

  private maybeReportProblem(reason: string): void {
    const now = this.now();
    if (now - this.lastProblemAt < PROBLEM_EVERY_MS) return;
    if (this.consecutiveFail < PROBLEM_AFTER_FAILS && !reason.startsWith('near-black')) return;
    this.lastProblemAt = now;
    try {
      this.opts.onPaintProblem?.(reason);
    } catch {
      // the handler's failure is not ours
    }
  }

  private markFrame(): void {
    const t = this.mono();
    const fps = this.frameTimes.add(t);
    if (t - this.lastStatsEmit < STATS_EVERY_MS) return;
    this.lastStatsEmit = t;
    this.opts.onStats?.({ fps, srcWidth: this.srcWidth, srcHeight: this.srcHeight, dropped: this.dropped });
  }
}

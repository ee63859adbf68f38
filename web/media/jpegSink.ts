// The JPEG pictures of one surface: up to MAX_DECODES are decoded and drawn at once (by the
// surface's painter, in the picture worker or in the page); of the pictures that arrive meanwhile
// only the newest waits, so pictures are drawn in arrival order and never pile up. Keeps the
// surface's statistics and reports pictures that cannot be painted.
import { capturePng, styleCanvas } from './canvasSurface';
import { FrameWindow } from './frameWindow';
import { type DecodeBitmap } from './jpegDecode';
import { JpegPainter, MAX_DECODES, type JpegPainting, type PaintOutcome } from './jpegPainter';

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

export interface JpegSinkOptions {
  canvas: HTMLCanvasElement;
  /** Who decodes and draws; a painter on the canvas itself when absent. */
  painter?: JpegPainting;
  onStats?: (s: FrameStats) => void;
  onPaintProblem?: (reason: string) => void;
  /** Each picture drawn, with its time stamp as it was handed in. */
  onDrawn?: (outcome: Extract<PaintOutcome, { kind: 'drawn' }>, ptsMs: number | undefined) => void;
  decodeBitmap?: DecodeBitmap;
  /** Wall clock (ms since the epoch) for problem reports. */
  now?: () => number;
  /** Monotonic clock (ms) for paint times. */
  mono?: () => number;
}

interface Waiting {
  bytes: Uint8Array;
  done?: () => void;
  ptsMs?: number;
}

export class JpegSink {
  private readonly canvas: HTMLCanvasElement;
  private readonly painter: JpegPainting;
  private readonly now: () => number;
  private readonly mono: () => number;
  private inFlight = 0;
  private pending: Waiting | null = null;
  private closed = false;
  private readonly frameTimes = new FrameWindow();
  private lastStatsEmit = -Infinity;
  private consecutiveFail = 0;
  private lastProblemAt = -Infinity;
  private styledAs = '';
  dropped = 0;
  srcWidth = 0;
  srcHeight = 0;

  constructor(private readonly opts: JpegSinkOptions) {
    this.canvas = opts.canvas;
    this.painter = opts.painter ?? new JpegPainter(opts.canvas, opts.decodeBitmap);
    if (this.painter.hasContext === false) throw new Error('2d context unavailable');
    this.now = opts.now ?? Date.now;
    this.mono = opts.mono ?? (() => performance.now());
  }

  /** One picture; `done` is called once it is drawn, replaced, refused or the sink is closed. */
  pushJpeg(bytes: Uint8Array, done?: () => void, ptsMs?: number): void {
    if (this.closed) return done?.();
    if (this.inFlight >= MAX_DECODES) {
      if (this.pending) {
        this.dropped++;
        this.pending.done?.();
      }
      this.pending = { bytes, done, ptsMs };
      return;
    }
    this.start({ bytes, done, ptsMs });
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

  /** Stops drawing: decodes still running are released unpainted. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    const waiting = this.pending;
    this.pending = null;
    waiting?.done?.();
    this.painter.close();
  }

  private start(w: Waiting): void {
    const { bytes } = w;
    if (bytes.length < MIN_JPEG_BYTES || bytes[0] !== 0xff || bytes[1] !== 0xd8) {
      this.fail('not-jpeg');
      w.done?.();
      return;
    }
    this.inFlight++;
    // The painter takes the bytes over (they may be handed to the picture worker).
    const size = bytes.length;
    const big = size > NEAR_BLACK_MIN_JPEG;
    this.painter.paint(bytes, big, w.ptsMs).then(
      (out) => this.finish(out, big, size, w),
      () => this.finish({ kind: 'failed' }, big, size, w),
    );
  }

  private finish(out: PaintOutcome, big: boolean, jpegBytes: number, w: Waiting): void {
    this.inFlight--;
    if (!this.closed) {
      if (out.kind === 'drawn') this.drawn(out, big, jpegBytes, w.ptsMs);
      else if (out.kind === 'stale') this.dropped++;
      else this.fail('decode-fail');
    }
    w.done?.();
    const next = this.pending;
    if (next && !this.closed && this.inFlight < MAX_DECODES) {
      this.pending = null;
      this.start(next);
    }
  }

  private drawn(out: Extract<PaintOutcome, { kind: 'drawn' }>, big: boolean, jpegBytes: number, ptsMs?: number): void {
    this.srcWidth = out.width;
    this.srcHeight = out.height;
    const aspect = `${out.width} / ${out.height}`;
    if (aspect !== this.styledAs) {
      this.styledAs = aspect;
      styleCanvas(this.canvas, aspect);
    }
    this.consecutiveFail = 0;
    if (big && out.mean !== null && out.mean < NEAR_BLACK_MEAN) {
      this.maybeReportProblem(`near-black-paint avg=${out.mean.toFixed(1)} jpeg=${jpegBytes}`);
    }
    try {
      this.opts.onDrawn?.(out, ptsMs);
    } catch {
      // the listener's failure is not ours
    }
    this.markFrame();
  }

  private fail(reason: string): void {
    this.dropped++;
    this.consecutiveFail++;
    this.maybeReportProblem(reason);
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

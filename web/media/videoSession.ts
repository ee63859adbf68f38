// The video of one session screen: routes each picture to its surface's JPEG or H.264 sink,
// follows the codec picture by picture, measures what the main surface paints, and locks the
// session to JPEG (asking the agent for JPEG) when H.264 cannot be shown.
import { capturePng } from './canvasSurface';
import { parseCursorRecord, type CanvasFactory } from './cursor';
import { FRAME_WINDOW_MS, FrameWindow } from './frameWindow';
import type { DecoderApi } from './h264Sink';
import { h264AllowedFor, h264Capability, type H264Capability } from './h264Support';
import type { DecodeBitmap } from './jpegDecode';
import { JpegSink, STATS_EVERY_MS, type FrameStats } from './jpegSink';
import { InPageSurface, type DrawnFrame, type PictureSurface, type SurfaceEvents } from './pictureSurface';
import { traceStamp } from '../session/testHooks';
import { parseVideoPlaintext, type VideoCodec, type VideoTarget } from './videoFrame';
import { initialVideoState, videoStore, type VideoState, type VideoStore } from './videoStore';
import { readFrameRate, readQuality } from '../shared/settings/settings';

export const WATCHDOG_EVERY_MS = 1_000;
export const WATCHDOG_AFTER_MS = 4_000;

export interface VideoSessionOptions {
  /** The surface canvases the screen owns (null while not mounted). */
  canvas: (target: VideoTarget) => HTMLCanvasElement | null;
  /** Sends one signalling message (the JPEG request goes out as "webrtc-tune"). */
  sendSignal?: (kind: string, payload: Record<string, unknown>) => void;
  /** The session's quality and frame-rate settings in force. */
  tuneSettings?: () => { quality: string; frameRate: number };
  /** Every statistics report of the main surface (JPEG reports, each painted H.264 frame). */
  onMainStats?: (stats: FrameStats) => void;
  /** After the session was locked to JPEG. */
  onFallback?: (reason: string) => void;
  log?: (...parts: unknown[]) => void;
  userAgent?: string;
  capability?: H264Capability;
  store?: VideoStore;
  /**
   * The surface of a canvas (the picture worker's, in the session screen); by default one that draws
   * in the page with `decodeBitmap` and `decoderApi`.
   */
  surfaceFor?: (target: VideoTarget, canvas: HTMLCanvasElement, events: SurfaceEvents) => PictureSurface | null;
  decodeBitmap?: DecodeBitmap;
  decoderApi?: () => DecoderApi | null;
  makeCanvas?: CanvasFactory;
  now?: () => number;
  mono?: () => number;
}

export class VideoSession {
  private readonly store: VideoStore;
  private readonly now: () => number;
  private readonly mono: () => number;
  private readonly jpeg: Record<VideoTarget, JpegSink | null> = { main: null, pip: null };
  private readonly surfaces: Record<VideoTarget, PictureSurface | null> = { main: null, pip: null };
  private readonly h264Paints = new FrameWindow();
  private firstH264At = 0;
  private lastVideo = 0;
  private lastPublish = -Infinity;
  private decayTimer: ReturnType<typeof setTimeout> | null = null;
  private watchdog: ReturnType<typeof setInterval> | null = null;
  private ready = false;
  private disposed = false;

  constructor(private readonly opts: VideoSessionOptions) {
    this.store = opts.store ?? videoStore;
    this.now = opts.now ?? Date.now;
    this.mono = opts.mono ?? (() => performance.now());
    this.store.setState(initialVideoState(), true);
  }

  private get state(): VideoState {
    return this.store.getState();
  }

  /** Time (ms since the epoch) of the last received picture or main statistics report; 0 for none. */
  get lastVideoAt(): number {
    return this.lastVideo;
  }

  /** The main surface's statistics, with the frame rate as of now. */
  getFrameStats(): FrameStats {
    const s = this.state.stats;
    const t = this.mono();
    const fps = (this.jpeg.main?.fps() ?? 0) + this.h264Paints.count(t);
    return { ...s, fps };
  }

  h264Allowed(): boolean {
    const ua = this.opts.userAgent ?? (typeof navigator === 'undefined' ? '' : navigator.userAgent);
    return h264AllowedFor(this.state.jpegLock, ua, (this.opts.capability ?? h264Capability).decodable());
  }

  /** The JPEG sink of a surface, made when its canvas exists and there is none yet. */
  createVideoSink(target: VideoTarget): JpegSink | null {
    if (this.disposed) return null;
    if (this.jpeg[target]) return this.jpeg[target];
    const surface = this.surface(target);
    if (!surface) return null;
    try {
      this.jpeg[target] = new JpegSink({
        canvas: surface.canvas,
        painter: surface,
        now: this.now,
        mono: this.mono,
        onDrawn: (out, ptsMs) => {
          if (ptsMs !== undefined) traceStamp(ptsMs, { startedAt: out.startedAt, decodedAt: out.decodedAt, drawnAt: out.drawnAt });
        },
        ...(target === 'main'
          ? {
              onStats: (s: FrameStats) => this.mainJpegStats(s),
              onPaintProblem: (reason: string) => {
                this.log('[videoSink] paint problem', reason);
                this.forceJpegFallback('paint:' + reason.slice(0, 60));
              },
            }
          : { onStats: () => this.setPip(true) }),
      });
    } catch (e) {
      this.log('[videoSink] no sink for', target, e instanceof Error ? e.message : String(e));
      return null;
    }
    return this.jpeg[target];
  }

  /**
   * One `VIDE`/`VID2` plaintext for a surface, in the order the frames were opened; `done` is called
   * once the surface is finished with it.
   */
  pushVideoFrame(bytes: Uint8Array, target: VideoTarget, done?: () => void, ptsMs?: number): void {
    const p = this.disposed ? null : parseVideoPlaintext(bytes);
    if (!p) return done?.();
    this.lastVideo = this.now();
    if (p.codec !== this.state.codecLabel) this.codecChanged(p.codec);
    if (p.codec === 'H264') {
      if (this.firstH264At === 0) this.firstH264At = this.now();
      this.surface(target)?.decodeH264(p.picture, p.key, ptsMs);
      return done?.();
    }
    const sink = this.createVideoSink(target);
    if (!sink) return done?.();
    sink.pushJpeg(p.picture, done, ptsMs);
    if (target === 'pip') this.setPip(true);
  }

  /** A picture replaced before it was opened counts as dropped by the surface's JPEG sink. */
  pictureSkipped(target: VideoTarget): void {
    const sink = this.jpeg[target];
    if (sink) sink.dropped++;
  }

  /** One `CURS` plaintext; an accepted record becomes the cursor state. */
  onRemoteCursor(bytes: Uint8Array): void {
    if (this.disposed) return;
    const next = parseCursorRecord(bytes, this.state.cursor, this.opts.makeCanvas);
    if (next) this.store.setState({ cursor: next });
  }

  /** Locks the session to JPEG and asks the agent for it; at most once until the lock is cleared. */
  forceJpegFallback(reason: string): void {
    if (this.disposed || this.state.jpegLock) return;
    this.store.setState({ jpegLock: true, h264Promoted: false, codecLabel: 'Jpeg' });
    this.firstH264At = 0;
    this.log('[codec] H264→JPEG hard', reason.slice(0, 80));
    this.resetH264();
    this.dropJpeg('main');
    const { quality, frameRate } = (this.opts.tuneSettings ?? defaultTuneSettings)();
    try {
      this.opts.sendSignal?.('webrtc-tune', {
        codec: 'Jpeg',
        suggested_codec: 'Jpeg',
        quality,
        frameRate,
        fps: frameRate,
        jpeg_quality: 78,
        maxWidth: 1920,
        maxHeight: 1080,
        soft_tune: false,
        stream_cap_only: true,
      });
    } catch {
      // a failed send is not retried
    }
    try {
      this.opts.onFallback?.(reason);
    } catch {
      // the listener's failure is not ours
    }
  }

  /** The manual reconnect: H.264 may be tried again. */
  clearJpegLock(): void {
    this.store.setState({ jpegLock: false });
    this.firstH264At = 0;
  }

  /** Ready = "ctrl" open and the key derived; the H.264 watchdog runs while ready and nothing was painted. */
  setReady(ready: boolean): void {
    this.ready = ready;
    this.syncWatchdog();
  }

  /** One watchdog check (also run by its own timer). */
  watchdogTick(): void {
    if (this.state.hasVideo) {
      this.firstH264At = 0;
      this.syncWatchdog();
      return;
    }
    const s = this.state;
    if (!s.jpegLock && s.codecLabel === 'H264' && this.firstH264At > 0 && this.now() - this.firstH264At >= WATCHDOG_AFTER_MS) {
      this.forceJpegFallback('watchdog: h264 rx without paint');
    }
  }

  setHasPipVideo(v: boolean): void {
    this.setPip(v);
  }

  /** A PNG data URL of the main picture, whichever codec drew it; null when unreadable. */
  captureMainFrame(): string | null {
    return capturePng(this.opts.canvas('main'));
  }

  dispose(): void {
    this.disposed = true;
    this.ready = false;
    this.syncWatchdog();
    if (this.decayTimer) clearTimeout(this.decayTimer);
    this.decayTimer = null;
    this.dropJpeg('main');
    this.dropJpeg('pip');
    for (const t of ['main', 'pip'] as const) {
      this.surfaces[t]?.dispose();
      this.surfaces[t] = null;
    }
  }

  private log(...parts: unknown[]): void {
    (this.opts.log ?? console.log)(...parts);
  }

  /** The surface of a target's canvas, made when the canvas exists. */
  private surface(target: VideoTarget): PictureSurface | null {
    if (this.disposed) return null;
    const canvas = this.opts.canvas(target);
    const known = this.surfaces[target];
    if (known && known.canvas === canvas) return known;
    known?.dispose();
    this.surfaces[target] = null;
    if (!canvas) return null;
    const events: SurfaceEvents = {
      onH264Error: (text) => this.forceJpegFallback(text),
      onH264Frame: (f) => {
        if (f.ptsMs !== undefined) traceStamp(f.ptsMs, { decodedAt: f.decodedAt, drawnAt: f.drawnAt });
        if (target === 'main') this.mainH264Frame(f);
        else this.setPip(true);
      },
      onPresented: (ptsMs, at, index) =>
        traceStamp(ptsMs, index === undefined ? { presentedAt: at } : { presentedAt: at, paintedIndex: index }),
    };
    const s =
      this.opts.surfaceFor?.(target, canvas, events) ??
      new InPageSurface(canvas, events, { decodeBitmap: this.opts.decodeBitmap, decoderApi: this.opts.decoderApi });
    this.surfaces[target] = s;
    return s;
  }

  private resetH264(): void {
    this.surfaces.main?.resetH264();
    this.surfaces.pip?.resetH264();
  }

  private codecChanged(codec: VideoCodec): void {
    this.store.setState({ codecLabel: codec });
    if (codec === 'H264') {
      this.dropJpeg('main');
      this.resetH264();
      this.firstH264At = this.now();
    } else {
      this.firstH264At = 0;
    }
  }

  private dropJpeg(target: VideoTarget): void {
    this.jpeg[target]?.close();
    this.jpeg[target] = null;
  }

  private setPip(v: boolean): void {
    if (!this.disposed && this.state.hasPipVideo !== v) this.store.setState({ hasPipVideo: v });
  }

  private mainJpegStats(s: FrameStats): void {
    if (this.disposed) return;
    this.lastVideo = this.now();
    this.publish(s);
    this.opts.onMainStats?.(s);
  }

  private mainH264Frame(frame: DrawnFrame): void {
    if (this.disposed) return;
    const fps = this.h264Paints.add(this.mono());
    const prev = this.state.stats;
    const s: FrameStats = { fps, srcWidth: frame.displayWidth, srcHeight: frame.displayHeight, dropped: prev.dropped };
    const sizeChanged = s.srcWidth !== prev.srcWidth || s.srcHeight !== prev.srcHeight;
    if (sizeChanged || !this.state.hasVideo || this.mono() - this.lastPublish >= STATS_EVERY_MS) this.publish(s);
    this.opts.onMainStats?.(s);
  }

  private publish(s: FrameStats): void {
    this.lastPublish = this.mono();
    const first = !this.state.hasVideo;
    this.store.setState({ stats: s, hasVideo: true });
    if (first) {
      this.firstH264At = 0;
      this.syncWatchdog();
    }
    this.scheduleDecay();
  }

  // The stored figures follow the frame rate down to 0 once pictures stop.
  private scheduleDecay(): void {
    if (this.decayTimer || this.disposed) return;
    this.decayTimer = setTimeout(() => {
      this.decayTimer = null;
      if (this.disposed) return;
      const live = this.getFrameStats();
      if (live.fps !== this.state.stats.fps) this.store.setState({ stats: live });
      if (live.fps > 0) this.scheduleDecay();
    }, FRAME_WINDOW_MS + 50);
  }

  private syncWatchdog(): void {
    const run = this.ready && !this.disposed && !this.state.hasVideo;
    if (run && !this.watchdog) this.watchdog = setInterval(() => this.watchdogTick(), WATCHDOG_EVERY_MS);
    if (!run && this.watchdog) {
      clearInterval(this.watchdog);
      this.watchdog = null;
    }
  }
}

const defaultTuneSettings = (): { quality: string; frameRate: number } => ({
  quality: readQuality(),
  frameRate: readFrameRate(),
});

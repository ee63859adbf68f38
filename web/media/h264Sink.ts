// H.264 access units (Annex B) through the platform video decoder onto one canvas (the page's,
// or the OffscreenCanvas the picture worker controls; the page styles its element).
// Pictures reach the decoder strictly in the order they were handed in: while a decoder is
// being configured they wait in a queue that is submitted in order once it is ready.
import { base64ToBytes } from '../shared/base64';
import { openContext, smooth, type Ctx2D, type Drawable } from './canvasSurface';
import { FramePixels, isPixelFrame } from './framePixels';

export const H264_CODECS = ['avc1.42E028', 'avc1.4D4028', 'avc1.640028'] as const;
export const FRAME_STEP_US = 33_333;
/** Pictures that may wait for a configuration; beyond it they wait for the next key picture. */
export const MAX_WAITING = 240;
/** Decoded frames that may wait to be drawn; beyond it the oldest waiting one is not drawn. */
export const MAX_DRAW_WAITING = 2;

export type H264State = 'idle' | 'configuring' | 'ready' | 'error' | 'unsupported';

/** The parts of WebCodecs the sink uses, so tests can stand in for them. */
export interface DecoderApi {
  VideoDecoder: {
    new (init: VideoDecoderInit): VideoDecoder;
    isConfigSupported(config: VideoDecoderConfig): Promise<VideoDecoderSupport>;
  };
  EncodedVideoChunk: new (init: EncodedVideoChunkInit) => EncodedVideoChunk;
}

export function platformDecoderApi(): DecoderApi | null {
  const g = globalThis as Partial<DecoderApi>;
  return typeof g.VideoDecoder === 'function' && typeof g.EncodedVideoChunk === 'function' ? (g as DecoderApi) : null;
}

export interface H264SinkOptions {
  canvasRef: () => Drawable | null;
  /**
   * Each frame drawn, with the time stamp its picture was handed in with and when it came out of
   * the decoder (ms since the epoch).
   */
  /** `pixels` holds the frame's RGBA pixels during the call when it was written through them. */
  onFrame?: (frame: VideoFrame, ptsMs: number | undefined, decodedAt: number, pixels: FramePixels | null) => void;
  onError?: (text: string) => void;
  /** Defaults to the platform's WebCodecs. */
  api?: () => DecoderApi | null;
}

interface Waiting {
  bytes: Uint8Array;
  key: boolean;
  ptsMs?: number;
}

const messageOf = (e: unknown): string =>
  e && typeof (e as { message?: unknown }).message === 'string' ? (e as { message: string }).message : String(e);

export class H264Sink {
  private decoder: VideoDecoder | null = null;
  private state: H264State = 'idle';
  private codecIndex = 0;
  private keySeen = false;
  private nextTimestamp = 0;
  private waiting: Waiting[] = [];
  private configuring = false;
  /** Bumped by reset and close, so late answers of an older decoder are ignored. */
  private generation = 0;
  private closed = false;
  private canvas: Drawable | null = null;
  private ctx: Ctx2D | null = null;
  /** The handed-in time stamps of submitted pictures, by their chunk's timestamp. */
  private readonly stamps = new Map<number, number>();
  private readonly pixels = new FramePixels();
  /** Decoded frames waiting to be written as pixels, oldest first; one is being written when `writing`. */
  private toDraw: Array<{ decoder: VideoDecoder | null; frame: VideoFrame; decodedAt: number }> = [];
  private writing = false;

  constructor(private readonly opts: H264SinkOptions) {}

  getState(): H264State {
    return this.state;
  }

  decodeBase64(text: string, isKey: boolean): void {
    let bytes: Uint8Array;
    try {
      bytes = base64ToBytes(text);
    } catch {
      return;
    }
    this.decodeBytes(bytes, isKey);
  }

  decodeBytes(bytes: Uint8Array, isKey: boolean, ptsMs?: number): void {
    if (this.closed) return;
    if (!this.keySeen && !isKey) return;
    if (isKey) this.keySeen = true;
    if (this.state === 'unsupported') return;
    if (this.state === 'ready' && this.decoder && !this.configuring && this.waiting.length === 0) {
      this.submit(bytes, isKey, ptsMs);
      return;
    }
    if (this.waiting.length >= MAX_WAITING) {
      // A gap in the middle would break every later delta picture: start again at a key picture.
      this.waiting = [];
      this.keySeen = isKey;
      if (!isKey) return;
    }
    this.waiting.push({ bytes, key: isKey, ptsMs });
    if (!this.configuring) void this.configureAndDrain();
  }

  reset(): void {
    this.generation++;
    this.closeDecoder();
    this.keySeen = false;
    this.nextTimestamp = 0;
    this.codecIndex = 0;
    this.state = 'idle';
    this.waiting = [];
    this.configuring = false;
    this.stamps.clear();
    for (const d of this.toDraw) d.frame.close();
    this.toDraw = [];
  }

  close(): void {
    this.reset();
    this.closed = true;
  }

  private closeDecoder(): void {
    const d = this.decoder;
    this.decoder = null;
    if (d) {
      try {
        d.close();
      } catch {
        // already closed
      }
    }
  }

  private async configureAndDrain(): Promise<void> {
    const gen = this.generation;
    this.configuring = true;
    const ok = await this.ensureDecoder(gen);
    if (gen !== this.generation) return;
    this.configuring = false;
    const queue = this.waiting;
    this.waiting = [];
    if (!ok) return;
    // A freshly configured decoder starts at a key picture.
    const first = queue.findIndex((w) => w.key);
    if (first < 0) {
      this.keySeen = false;
      return;
    }
    for (const w of queue.slice(first)) {
      if (this.state !== 'ready' || !this.decoder) break;
      this.submit(w.bytes, w.key, w.ptsMs);
    }
  }

  private async ensureDecoder(gen: number): Promise<boolean> {
    if (this.state === 'ready' && this.decoder) return true;
    if (this.state === 'unsupported') return false;
    this.closeDecoder();
    const api = (this.opts.api ?? platformDecoderApi)();
    if (!api) {
      this.state = 'unsupported';
      this.opts.onError?.('WebCodecs VideoDecoder 不可用');
      return false;
    }
    const self: { d: VideoDecoder | null } = { d: null };
    let decoder: VideoDecoder;
    try {
      decoder = new api.VideoDecoder({
        output: (frame) => this.draw(self.d, frame),
        error: (e) => this.decoderFailed(self.d, e),
      });
    } catch {
      this.state = 'unsupported';
      this.opts.onError?.('WebCodecs VideoDecoder 不可用');
      return false;
    }
    self.d = decoder;
    this.decoder = decoder;
    this.state = 'configuring';
    for (let i = this.codecIndex; i < H264_CODECS.length; i++) {
      const config: VideoDecoderConfig = { codec: H264_CODECS[i], optimizeForLatency: true };
      let supported = false;
      try {
        supported = (await api.VideoDecoder.isConfigSupported(config)).supported === true;
      } catch {
        supported = false;
      }
      if (gen !== this.generation || this.decoder !== decoder) return false;
      if (!supported) continue;
      try {
        decoder.configure(config);
      } catch {
        continue;
      }
      this.codecIndex = i;
      this.state = 'ready';
      return true;
    }
    this.state = 'error';
    this.opts.onError?.('H.264 不被当前 WebView 支持');
    return false;
  }

  private submit(bytes: Uint8Array, key: boolean, ptsMs?: number): void {
    const api = (this.opts.api ?? platformDecoderApi)();
    const d = this.decoder;
    if (!api || !d) return;
    const timestamp = this.nextTimestamp;
    this.nextTimestamp += FRAME_STEP_US;
    if (ptsMs !== undefined) {
      this.stamps.set(timestamp, ptsMs);
      if (this.stamps.size > 256) this.stamps.delete(this.stamps.keys().next().value as number);
    }
    try {
      d.decode(new api.EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp, data: bytes }));
    } catch (e) {
      // The next decoder needs a key picture first, like after a decoder error.
      this.state = 'error';
      this.keySeen = false;
      this.opts.onError?.('decode 失败: ' + messageOf(e));
    }
  }

  private decoderFailed(decoder: VideoDecoder | null, e: unknown): void {
    if (!decoder || decoder !== this.decoder) return;
    this.state = 'error';
    this.opts.onError?.('decoder 错误: ' + messageOf(e));
    this.closeDecoder();
    this.keySeen = false;
  }

  private draw(decoder: VideoDecoder | null, frame: VideoFrame): void {
    const decodedAt = performance.timeOrigin + performance.now();
    if (!isPixelFrame(frame)) {
      this.drawNow(decoder, frame, decodedAt);
      return;
    }
    // Written as pixels one at a time; a backlog loses its oldest frames, never the decoder's order.
    this.toDraw.push({ decoder, frame, decodedAt });
    while (this.toDraw.length > MAX_DRAW_WAITING + (this.writing ? 0 : 1)) this.toDraw.shift()!.frame.close();
    if (!this.writing) void this.writeNext();
  }

  private async writeNext(): Promise<void> {
    this.writing = true;
    for (let next = this.toDraw.shift(); next; next = this.toDraw.shift()) {
      const { decoder, frame, decodedAt } = next;
      try {
        const canvas = decoder && decoder === this.decoder ? this.opts.canvasRef() : null;
        const ctx = canvas ? this.contextFor(canvas, frame.displayWidth, frame.displayHeight) : null;
        if (!ctx) continue;
        const viaPixels = await this.pixels.put(ctx, frame);
        if (!viaPixels) ctx.drawImage(frame, 0, 0);
        if (decoder !== this.decoder) continue;
        this.told(frame, decodedAt, viaPixels ? this.pixels : null);
      } catch {
        // a frame that cannot be drawn is let go
      } finally {
        frame.close();
      }
    }
    this.writing = false;
  }

  private drawNow(decoder: VideoDecoder | null, frame: VideoFrame, decodedAt: number): void {
    try {
      const canvas = decoder && decoder === this.decoder ? this.opts.canvasRef() : null;
      if (!canvas) return;
      const ctx = this.contextFor(canvas, frame.displayWidth, frame.displayHeight);
      if (!ctx) return;
      ctx.drawImage(frame, 0, 0);
      this.told(frame, decodedAt, null);
    } finally {
      frame.close();
    }
  }

  private told(frame: VideoFrame, decodedAt: number, pixels: FramePixels | null): void {
    const ptsMs = this.stamps.get(frame.timestamp);
    this.stamps.delete(frame.timestamp);
    this.opts.onFrame?.(frame, ptsMs, decodedAt, pixels);
  }

  private contextFor(canvas: Drawable, w: number, h: number): Ctx2D | null {
    let resized = false;
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      resized = true;
    }
    if (resized || canvas !== this.canvas || !this.ctx) {
      this.canvas = canvas;
      this.ctx = openContext(canvas);
    }
    if (this.ctx) smooth(this.ctx);
    return this.ctx;
  }
}

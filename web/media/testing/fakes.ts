// Stand-ins for the canvas, image decoding and WebCodecs in jsdom.
import type { DecodedImage } from '../jpegDecode';
import type { DecoderApi } from '../h264Sink';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise continuation run. */
export const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

export interface FakeCtx {
  drawn: unknown[];
  /** Pixels written with putImageData. */
  putImages: Array<{ width: number; height: number }>;
  /** RGB of every pixel read back. */
  pixel: [number, number, number];
  imageSmoothingEnabled: boolean;
  imageSmoothingQuality: string;
  fillStyle: string;
  fillRect(): void;
  drawImage(img: unknown): void;
  getImageData(x: number, y: number, w: number, h: number): { data: Uint8ClampedArray };
  createImageData(w: number, h: number): { data: Uint8ClampedArray; width: number; height: number };
  putImageData(img: { data: Uint8ClampedArray }): void;
  put: Uint8ClampedArray | null;
}

/**
 * A decoded frame that copies itself as RGBA (all pixels `rgb`); `copied` resolves its copies one
 * by one when `hold` is set.
 */
export class FakePixelFrame {
  closed = false;
  copies = 0;
  private held: Array<() => void> = [];
  hold = false;
  constructor(
    readonly displayWidth: number,
    readonly displayHeight: number,
    readonly rgb: [number, number, number] = [10, 20, 30],
    readonly timestamp = 0,
  ) {}
  async copyTo(dest: Uint8ClampedArray): Promise<PlaneLayout[]> {
    this.copies++;
    if (this.hold) await new Promise<void>((r) => this.held.push(r));
    for (let i = 0; i < dest.length; i += 4) dest.set([...this.rgb, 255], i);
    return [];
  }
  release(): void {
    this.held.shift()?.();
  }
  close(): void {
    this.closed = true;
  }
}

export interface FakeCanvas {
  width: number;
  height: number;
  style: Record<string, string>;
  ctx: FakeCtx;
  contextCalls: unknown[];
  getContext(kind: string, opts?: unknown): FakeCtx | null;
  toDataURL(type?: string): string;
}

export function fakeCanvas(opts: { noContext?: boolean; pixel?: [number, number, number] } = {}): FakeCanvas {
  const ctx: FakeCtx = {
    drawn: [],
    putImages: [],
    pixel: opts.pixel ?? [200, 200, 200],
    imageSmoothingEnabled: false,
    imageSmoothingQuality: 'low',
    fillStyle: '',
    put: null,
    fillRect() {},
    drawImage(img) {
      this.drawn.push(img);
    },
    getImageData(_x, _y, w, h) {
      const data = new Uint8ClampedArray(w * h * 4);
      for (let i = 0; i < data.length; i += 4) data.set([...this.pixel, 255], i);
      return { data };
    },
    createImageData(w, h) {
      return { data: new Uint8ClampedArray(w * h * 4), width: w, height: h };
    },
    putImageData(img) {
      this.put = img.data;
      this.putImages.push({ width: (img as unknown as ImageData).width, height: (img as unknown as ImageData).height });
    },
  };
  const canvas: FakeCanvas = {
    width: 300,
    height: 150,
    style: {},
    ctx,
    contextCalls: [],
    getContext(kind, o) {
      this.contextCalls.push([kind, o]);
      return opts.noContext ? null : ctx;
    },
    toDataURL(type = 'image/png') {
      return `data:${type};base64,AAAA`;
    },
  };
  return canvas;
}

export const asCanvas = (c: FakeCanvas): HTMLCanvasElement => c as unknown as HTMLCanvasElement;

/** A decoder of JPEG bytes whose answers the test hands out one by one. */
export function fakeImageDecoder() {
  const calls: Array<{ bytes: Uint8Array; d: Deferred<DecodedImage> }> = [];
  const decode = (bytes: Uint8Array): Promise<DecodedImage> => {
    const d = deferred<DecodedImage>();
    calls.push({ bytes, d });
    return d.promise;
  };
  const image = (id: string, width = 640, height = 360): DecodedImage => ({ image: { id } as unknown as CanvasImageSource, width, height });
  return { calls, decode, image };
}

/** Bytes that begin like a JPEG file; `tag` lands at offset 4 so pictures can be told apart. */
export function jpegBytes(size = 64, tag = 0): Uint8Array {
  const b = new Uint8Array(size);
  b.set([0xff, 0xd8, 0xff, 0xe0, tag]);
  return b;
}

export interface FakeChunk {
  type: 'key' | 'delta';
  timestamp: number;
  data: Uint8Array;
}

export class FakeVideoFrame {
  closed = false;
  constructor(
    readonly displayWidth: number,
    readonly displayHeight: number,
    readonly timestamp = 0,
  ) {}
  close(): void {
    this.closed = true;
  }
}

/** WebCodecs with controllable support answers; every decoder it makes is kept. */
export function fakeDecoderApi(opts: { supported?: string[]; throwing?: string[] } = {}) {
  const supported = new Set(opts.supported ?? ['avc1.42E028', 'avc1.4D4028', 'avc1.640028', 'avc1.42001f']);
  const throwing = new Set(opts.throwing ?? []);
  const decoders: FakeDecoder[] = [];
  const checks: Array<{ config: VideoDecoderConfig; d: Deferred<VideoDecoderSupport> }> = [];
  let manual = false;

  class FakeDecoder {
    chunks: FakeChunk[] = [];
    configured: VideoDecoderConfig | null = null;
    closed = false;
    throwOnDecode: Error | null = null;
    constructor(readonly init: VideoDecoderInit) {
      decoders.push(this);
    }
    configure(c: VideoDecoderConfig) {
      this.configured = c;
    }
    decode(chunk: FakeChunk) {
      if (this.throwOnDecode) throw this.throwOnDecode;
      this.chunks.push(chunk);
    }
    close() {
      this.closed = true;
    }
    /** Outputs a frame, by default the one of the last chunk decoded. */
    emit(w = 1280, h = 720, timestamp = this.chunks.at(-1)?.timestamp ?? 0): FakeVideoFrame {
      const f = new FakeVideoFrame(w, h, timestamp);
      this.init.output(f as unknown as VideoFrame);
      return f;
    }
    fail(message: string) {
      this.init.error(new DOMException(message, 'OperationError'));
    }
    static isConfigSupported(config: VideoDecoderConfig): Promise<VideoDecoderSupport> {
      if (throwing.has(config.codec)) return Promise.reject(new Error('bad codec string'));
      if (manual) {
        const d = deferred<VideoDecoderSupport>();
        checks.push({ config, d });
        return d.promise;
      }
      return Promise.resolve({ supported: supported.has(config.codec), config });
    }
  }
  class FakeChunkCtor {
    constructor(init: EncodedVideoChunkInit) {
      return { type: init.type, timestamp: init.timestamp, data: init.data } as unknown as FakeChunkCtor;
    }
  }
  const api = { VideoDecoder: FakeDecoder, EncodedVideoChunk: FakeChunkCtor } as unknown as DecoderApi;
  return {
    api,
    decoders,
    checks,
    /** From now on support answers wait until the test resolves them. */
    holdChecks() {
      manual = true;
    },
    answer(i: number) {
      const c = checks[i];
      c.d.resolve({ supported: supported.has(c.config.codec), config: c.config });
    },
    last: () => decoders[decoders.length - 1],
  };
}

/** Grey RGBA pixels with the test picture's index band at the bottom (guards and 12 bits). */
export function indexBandPixels(width: number, height: number, index: number): Uint8ClampedArray {
  const px = new Uint8ClampedArray(width * height * 4).fill(90);
  const cells = 14;
  const cellW = Math.floor(width / cells);
  const top = height - Math.max(8, Math.floor(height / 10));
  for (let y = top; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const c = Math.floor(x / cellW);
      const bit = c === 0 || c === cells - 1 ? 1 : c < cells ? (index >> (cells - 2 - c)) & 1 : 0;
      px.fill(bit ? 235 : 16, (y * width + x) * 4, (y * width + x) * 4 + 3);
    }
  }
  return px;
}

// Decodes and draws JPEG pictures on one canvas (the page's, or the OffscreenCanvas the picture
// worker controls): several decodes at once, drawn one at a time in the order the pictures were
// handed in. A picture whose decode ends after a newer one was drawn is not drawn: it would only
// put an older picture over a newer one. Decoded frames are written as RGBA pixels (framePixels.ts).
import { openContext, smooth, type Ctx2D, type Drawable } from './canvasSurface';
import { FramePixels, isPixelFrame } from './framePixels';
import { decodeBitmap as defaultDecode, type DecodeBitmap, type DecodedImage } from './jpegDecode';

/**
 * Decodes of one canvas in flight at most. With one at a time a picture waits for the whole decode
 * and drawing of the one before, and a loaded machine skips pictures it could still paint.
 */
export const MAX_DECODES = 2;
/** The near-black test reads the 4 × 4 pixels at the centre of pictures at least this big. */
const SAMPLE_MIN_SIDE = 8;

export type PaintOutcome =
  | {
      kind: 'drawn';
      width: number;
      height: number;
      /** Mean of R, G and B over the centre's 4 × 4 pixels of the decoded picture; null when not asked. */
      mean: number | null;
      /** The index band read from the drawn pixels (`readsIndex`); null when it could not be read. */
      index?: number | null;
      /** Times (ms since the epoch) the decode started and ended, and the drawing ended. */
      startedAt: number;
      decodedAt: number;
      drawnAt: number;
    }
  | { kind: 'stale' }
  | { kind: 'failed' };

/** What a JPEG sink needs of whoever decodes and draws its pictures. */
export interface JpegPainting {
  /** Decodes and draws one picture; `sampleCentre` asks for the centre's mean. It takes over the bytes. */
  paint(bytes: Uint8Array, sampleCentre: boolean, ptsMs?: number): Promise<PaintOutcome>;
  close(): void;
  /** False when there is nothing to draw with. */
  readonly hasContext?: boolean;
}

const stamp = () => performance.timeOrigin + performance.now();

function makeProbeCanvas(): Drawable | null {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(4, 4);
  return null;
}

export class JpegPainter implements JpegPainting {
  private ctx: Ctx2D | null;
  private probe: Ctx2D | null | undefined;
  private handedIn = 0;
  private lastDrawn = 0;
  private closed = false;
  private drawing: Promise<unknown> = Promise.resolve();
  private readonly pixels = new FramePixels();
  /** Drawn outcomes carry the picture's index band (benchmarks). */
  readsIndex = false;

  constructor(
    private readonly canvas: Drawable,
    private readonly decode: DecodeBitmap = defaultDecode,
    private readonly probeCanvas: () => Drawable | null = makeProbeCanvas,
  ) {
    this.ctx = openContext(canvas);
  }

  get hasContext(): boolean {
    return this.ctx !== null;
  }

  async paint(bytes: Uint8Array, sampleCentre: boolean): Promise<PaintOutcome> {
    const n = ++this.handedIn;
    const startedAt = stamp();
    let img: DecodedImage;
    try {
      img = await this.decode(bytes);
    } catch {
      return this.closed ? { kind: 'stale' } : { kind: 'failed' };
    }
    const decodedAt = stamp();
    // One drawing at a time, in the order the decodes end.
    const drawn = this.drawing.then(() => this.draw(n, img, sampleCentre, startedAt, decodedAt));
    this.drawing = drawn;
    return drawn;
  }

  private async draw(n: number, img: DecodedImage, sampleCentre: boolean, startedAt: number, decodedAt: number): Promise<PaintOutcome> {
    try {
      if (this.closed || n < this.lastDrawn) return { kind: 'stale' };
      const ctx = this.fit(img.width, img.height);
      if (!ctx) return { kind: 'failed' };
      let mean: number | null = null;
      let index: number | null | undefined;
      if (isPixelFrame(img.image) && (await this.pixels.put(ctx, img.image))) {
        if (sampleCentre && this.sampleable(img)) mean = this.pixels.mean(...this.centre(img));
        if (this.readsIndex) index = this.pixels.indexBand();
      } else {
        ctx.fillStyle = '#000';
        ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
        ctx.drawImage(img.image, 0, 0, this.canvas.width, this.canvas.height);
        if (sampleCentre) mean = this.centreMean(img);
        if (this.readsIndex) index = null;
      }
      this.lastDrawn = n;
      const out: PaintOutcome = { kind: 'drawn', width: img.width, height: img.height, mean, startedAt, decodedAt, drawnAt: stamp() };
      if (index !== undefined) out.index = index;
      return out;
    } catch {
      return { kind: 'failed' };
    } finally {
      img.close?.();
    }
  }

  private sampleable(img: DecodedImage): boolean {
    return img.width >= SAMPLE_MIN_SIDE && img.height >= SAMPLE_MIN_SIDE;
  }

  private centre(img: DecodedImage): [number, number] {
    return [Math.floor(img.width / 2) - 2, Math.floor(img.height / 2) - 2];
  }

  close(): void {
    this.closed = true;
  }

  private fit(w: number, h: number): Ctx2D | null {
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
      this.ctx = openContext(this.canvas) ?? this.ctx;
    }
    if (this.ctx) smooth(this.ctx);
    return this.ctx;
  }

  // The centre of the decoded picture, read through a 4 × 4 canvas (or, without one, from the canvas
  // just drawn on); null when it cannot be read.
  private centreMean(img: DecodedImage): number | null {
    if (!this.sampleable(img)) return null;
    const [x, y] = this.centre(img);
    try {
      if (this.probe === undefined) {
        const c = this.probeCanvas();
        this.probe = c ? ((c.getContext('2d', { willReadFrequently: true }) as Ctx2D | null) ?? null) : null;
      }
      let px: Uint8ClampedArray;
      if (this.probe) {
        this.probe.drawImage(img.image, x, y, 4, 4, 0, 0, 4, 4);
        px = this.probe.getImageData(0, 0, 4, 4).data;
      } else if (this.ctx) {
        px = this.ctx.getImageData(x, y, 4, 4).data;
      } else {
        return null;
      }
      let sum = 0;
      for (let i = 0; i < 64; i += 4) sum += px[i] + px[i + 1] + px[i + 2];
      return sum / 48;
    } catch {
      return null;
    }
  }
}

// Decoded frames (VideoFrame: what ImageDecoder and VideoDecoder give) onto a 2D canvas through
// their RGBA pixels. A canvas without a GPU draws a YUV frame with drawImage about twenty times
// slower than copyTo converts it to RGBA and putImageData writes it (measured in headless
// Chromium: 100+ ms against 3-5 ms for 1080p), and the pixels are there for sampling as well.
import { readIndexBand } from './indexBand';

export interface PixelFrame {
  readonly displayWidth: number;
  readonly displayHeight: number;
  readonly visibleRect?: DOMRectReadOnly | null;
  copyTo?(dest: AllowSharedBufferSource, options?: VideoFrameCopyToOptions): Promise<PlaneLayout[]>;
}

export const isPixelFrame = (v: unknown): v is PixelFrame =>
  !!v && typeof (v as PixelFrame).copyTo === 'function' && typeof (v as PixelFrame).displayWidth === 'number';

type PutContext = Pick<CanvasRenderingContext2D, 'putImageData'>;

/** One reusable RGBA buffer; frames are written one at a time. */
export class FramePixels {
  private buf: Uint8ClampedArray<ArrayBuffer> | null = null;
  private image: ImageData | null = null;
  private width = 0;
  private height = 0;

  /** Writes the frame at (0, 0); false when it cannot be copied as RGBA at its display size. */
  async put(ctx: PutContext, frame: PixelFrame): Promise<boolean> {
    const w = frame.displayWidth;
    const h = frame.displayHeight;
    const visible = frame.visibleRect;
    if (!frame.copyTo || typeof ImageData !== 'function' || w < 1 || h < 1) return false;
    if (visible && (visible.width !== w || visible.height !== h)) return false;
    if (!this.buf || !this.image || this.image.width !== w || this.image.height !== h) {
      this.buf = new Uint8ClampedArray(new ArrayBuffer(w * h * 4));
      this.image = new ImageData(this.buf, w, h);
    }
    this.width = w;
    this.height = h;
    try {
      await frame.copyTo(this.buf, { format: 'RGBA' });
    } catch {
      return false;
    }
    ctx.putImageData(this.image, 0, 0);
    return true;
  }

  /** The index band of the frame written last (test pictures), or null. */
  indexBand(): number | null {
    return this.buf && this.width ? readIndexBand(this.buf, this.width, this.height) : null;
  }

  /** Mean of R, G and B over the 4 × 4 pixels from (x, y) of the frame written last. */
  mean(x: number, y: number): number | null {
    const b = this.buf;
    if (!b || !this.width) return null;
    let sum = 0;
    for (let row = 0; row < 4; row++) {
      for (let col = 0; col < 4; col++) {
        const o = ((y + row) * this.width + x + col) * 4;
        if (o + 2 >= b.length || o < 0) return null;
        sum += b[o] + b[o + 1] + b[o + 2];
      }
    }
    return sum / 48;
  }
}

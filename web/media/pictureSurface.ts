// A picture surface: one canvas of the session screen with its JPEG painter and its H.264 decoder.
// The session screen's surfaces live in the picture worker (workerSurface.ts); this file has
// what they share and the surface that draws in the page itself (tests, and web views without
// OffscreenCanvas or workers).
import { styleCanvas } from './canvasSurface';
import { H264Sink, type DecoderApi } from './h264Sink';
import type { DecodeBitmap } from './jpegDecode';
import { JpegPainter, type JpegPainting, type PaintOutcome } from './jpegPainter';

/** An H.264 frame as drawn: its size, and the handed-in time stamp of its picture. */
export interface DrawnFrame {
  displayWidth: number;
  displayHeight: number;
  ptsMs?: number;
  /** Times (ms since the epoch) the frame came out of the decoder and was drawn. */
  decodedAt?: number;
  drawnAt?: number;
}

export interface SurfaceEvents {
  onH264Frame(frame: DrawnFrame): void;
  onH264Error(text: string): void;
  /** A traced picture reached the next frame after it was drawn (ms since the epoch). */
  onPresented?(ptsMs: number, at: number, index?: number | null): void;
}

export interface PictureSurface extends JpegPainting {
  readonly canvas: HTMLCanvasElement;
  /** One H.264 access unit, in stream order; the surface takes over the bytes. */
  decodeH264(bytes: Uint8Array, key: boolean, ptsMs?: number): void;
  resetH264(): void;
  /** A JPEG sink is done with the surface: its decodes still running are not drawn. */
  close(): void;
  /** The screen is done with the surface: its decoders go, the canvas stays as it is. */
  dispose(): void;
}

/** Styles the canvas for H.264 frames once per size. */
export class FrameStyler {
  private last = '';
  constructor(private readonly canvas: HTMLCanvasElement) {}
  frame(w: number, h: number): void {
    const key = `${w}x${h}`;
    if (key === this.last) return;
    this.last = key;
    styleCanvas(this.canvas, 'unset');
  }
  forget(): void {
    this.last = '';
  }
}

export interface InPageOptions {
  decodeBitmap?: DecodeBitmap;
  decoderApi?: () => DecoderApi | null;
}

/** Draws on the page's own canvas. */
export class InPageSurface implements PictureSurface {
  private painter: JpegPainter;
  private readonly h264: H264Sink;
  private readonly styler: FrameStyler;

  constructor(
    readonly canvas: HTMLCanvasElement,
    events: SurfaceEvents,
    private readonly opts: InPageOptions = {},
  ) {
    this.painter = new JpegPainter(canvas, opts.decodeBitmap);
    this.styler = new FrameStyler(canvas);
    this.h264 = new H264Sink({
      canvasRef: () => canvas,
      api: opts.decoderApi,
      onError: (text) => events.onH264Error(text),
      onFrame: (f, ptsMs, decodedAt) => {
        this.styler.frame(f.displayWidth, f.displayHeight);
        events.onH264Frame({ displayWidth: f.displayWidth, displayHeight: f.displayHeight, ptsMs, decodedAt });
      },
    });
  }

  get hasContext(): boolean {
    return this.painter.hasContext;
  }

  paint(bytes: Uint8Array, sampleCentre: boolean): Promise<PaintOutcome> {
    this.styler.forget();
    return this.painter.paint(bytes, sampleCentre);
  }

  close(): void {
    this.painter.close();
    this.painter = new JpegPainter(this.canvas, this.opts.decodeBitmap);
  }

  decodeH264(bytes: Uint8Array, key: boolean, ptsMs?: number): void {
    this.h264.decodeBytes(bytes, key, ptsMs);
  }

  resetH264(): void {
    this.h264.reset();
    this.styler.forget();
  }

  dispose(): void {
    this.painter.close();
    this.h264.close();
  }
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { H264Sink, MAX_DRAW_WAITING } from './h264Sink';
import { JpegPainter } from './jpegPainter';
import { FakePixelFrame, asCanvas, fakeCanvas, fakeDecoderApi, flush, indexBandPixels, jpegBytes } from './testing/fakes';

/** A decoded frame whose pixels are a test picture spelling `index`. */
class BandFrame extends FakePixelFrame {
  constructor(w: number, h: number, private readonly index: number, ts = 0) {
    super(w, h, [0, 0, 0], ts);
  }
  override async copyTo(dest: Uint8ClampedArray): Promise<PlaneLayout[]> {
    dest.set(indexBandPixels(this.displayWidth, this.displayHeight, this.index));
    return [];
  }
}

class FakeImageData {
  constructor(
    readonly data: Uint8ClampedArray,
    readonly width: number,
    readonly height: number,
  ) {}
}

beforeEach(() => vi.stubGlobal('ImageData', FakeImageData));
afterEach(() => vi.unstubAllGlobals());

describe('decoded frames written as pixels', () => {
  it('a JPEG frame is written with putImageData, and its centre is sampled from those pixels', async () => {
    const canvas = fakeCanvas({ pixel: [250, 250, 250] });
    const frame = new FakePixelFrame(64, 32, [3, 6, 9]);
    const p = new JpegPainter(asCanvas(canvas), async () => ({ image: frame as unknown as CanvasImageSource, width: 64, height: 32, close: () => frame.close() }), () => null);
    expect(await p.paint(jpegBytes(), true)).toMatchObject({ kind: 'drawn', width: 64, height: 32, mean: 6 });
    expect(canvas.ctx.putImages).toEqual([{ width: 64, height: 32 }]);
    expect(canvas.ctx.drawn).toEqual([]);
    expect(frame.closed).toBe(true);
  });

  it('H.264 frames are written in decode order, one at a time; a backlog loses its oldest waiting frames', async () => {
    const canvas = fakeCanvas();
    const fake = fakeDecoderApi();
    const drawn: number[] = [];
    const sink = new H264Sink({ canvasRef: () => asCanvas(canvas), api: () => fake.api, onFrame: (_f, pts) => void drawn.push(pts!) });
    for (let n = 0; n < 6; n++) sink.decodeBytes(new Uint8Array([0, 0, 0, 1, n === 0 ? 0x65 : 0x41, n]), n === 0, 100 + n);
    await flush();
    const d = fake.last();
    const frames = d.chunks.map((c) => {
      const f = new FakePixelFrame(32, 16, [1, 2, 3], c.timestamp);
      f.hold = true;
      d.init.output(f as unknown as VideoFrame);
      return f;
    });
    // The first is being written; of the five behind it only the newest MAX_DRAW_WAITING wait.
    expect(frames.filter((f) => f.closed).length).toBe(5 - MAX_DRAW_WAITING);
    for (const f of frames) {
      f.release();
      await flush();
    }
    expect(drawn).toEqual([100, 104, 105]);
    expect(canvas.ctx.putImages).toHaveLength(3);
    expect(frames.every((f) => f.closed)).toBe(true);
  });

  it('the index band is read from the written pixels only when asked, for JPEG and H.264 frames', async () => {
    const frame = () => new BandFrame(320, 180, 0x5a5);
    const p = new JpegPainter(asCanvas(fakeCanvas()), async () => {
      const f = frame();
      return { image: f as unknown as CanvasImageSource, width: 320, height: 180, close: () => f.close() };
    }, () => null);
    expect(await p.paint(jpegBytes(), false)).not.toHaveProperty('index');
    p.readsIndex = true;
    expect(await p.paint(jpegBytes(), false)).toMatchObject({ kind: 'drawn', index: 0x5a5 });

    const fake = fakeDecoderApi();
    const read: Array<number | null> = [];
    const sink = new H264Sink({
      canvasRef: () => asCanvas(fakeCanvas()),
      api: () => fake.api,
      onFrame: (_f, _pts, _at, pixels) => void read.push(pixels ? pixels.indexBand() : null),
    });
    sink.decodeBytes(new Uint8Array([0, 0, 0, 1, 0x65, 0]), true, 100);
    await flush();
    const d = fake.last();
    d.init.output(new BandFrame(320, 180, 0x0f0, d.chunks[0].timestamp) as unknown as VideoFrame);
    await flush();
    expect(read).toEqual([0x0f0]);
  });
});

import { describe, expect, it } from 'vitest';
import { JpegSink, type FrameStats } from './jpegSink';
import { asCanvas, fakeCanvas, fakeImageDecoder, flush, jpegBytes } from './testing/fakes';

function setup(pixel?: [number, number, number]) {
  const canvas = fakeCanvas({ pixel });
  const dec = fakeImageDecoder();
  const clock = { now: 1_000_000, mono: 10_000 };
  const stats: FrameStats[] = [];
  const problems: string[] = [];
  const sink = new JpegSink({
    canvas: asCanvas(canvas),
    decodeBitmap: dec.decode,
    now: () => clock.now,
    mono: () => clock.mono,
    onStats: (s) => stats.push(s),
    onPaintProblem: (r) => problems.push(r),
  });
  return { canvas, dec, clock, stats, problems, sink };
}

describe('JpegSink', () => {
  it('draws in arrival order and keeps only the newest waiting picture', async () => {
    const { canvas, dec, sink } = setup();
    sink.pushJpeg(jpegBytes(64, 1));
    sink.pushJpeg(jpegBytes(64, 2));
    sink.pushJpeg(jpegBytes(64, 3));
    expect(dec.calls).toHaveLength(1);
    expect(sink.dropped).toBe(1);
    dec.calls[0].d.resolve(dec.image('one'));
    await flush();
    expect(dec.calls.map((c) => c.bytes[4])).toEqual([1, 3]);
    dec.calls[1].d.resolve(dec.image('three'));
    await flush();
    expect(canvas.ctx.drawn.map((i) => (i as { id: string }).id)).toEqual(['one', 'three']);
  });

  it('tells the sender of each picture when it is done with it: drawn, replaced, refused or closed', async () => {
    const { dec, sink } = setup();
    const done: string[] = [];
    sink.pushJpeg(jpegBytes(64, 1), () => done.push('drawn'));
    sink.pushJpeg(jpegBytes(64, 2), () => done.push('replaced'));
    sink.pushJpeg(jpegBytes(64, 3), () => done.push('drawn later'));
    expect(done).toEqual(['replaced']);
    dec.calls[0].d.resolve(dec.image('one'));
    await flush();
    expect(done).toEqual(['replaced', 'drawn']);
    sink.pushJpeg(jpegBytes(64, 4), () => done.push('closed while waiting'));
    sink.close();
    expect(done).toEqual(['replaced', 'drawn', 'closed while waiting']);
    dec.calls[1].d.resolve(dec.image('three'));
    await flush();
    expect(done).toEqual(['replaced', 'drawn', 'closed while waiting', 'drawn later']);
    sink.pushJpeg(jpegBytes(64, 5), () => done.push('refused'));
    expect(done.at(-1)).toBe('refused');
  });

  it('sizes and styles the canvas to the picture', async () => {
    const { canvas, dec, sink } = setup();
    sink.pushJpeg(jpegBytes());
    dec.calls[0].d.resolve(dec.image('a', 1920, 1080));
    await flush();
    expect([canvas.width, canvas.height]).toEqual([1920, 1080]);
    expect(canvas.style).toMatchObject({ aspectRatio: '1920 / 1080', objectFit: 'fill', width: '100%', background: '#000' });
    expect(canvas.ctx.imageSmoothingQuality).toBe('high');
    expect(canvas.contextCalls[0]).toEqual(['2d', { alpha: false, desynchronized: true }]);
  });

  it('reports a problem only after three failures in a row, at most every 4 s', async () => {
    const { dec, clock, problems, sink } = setup();
    const bad = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]);
    sink.pushJpeg(bad);
    sink.pushJpeg(jpegBytes(10)); // too short
    sink.pushJpeg(jpegBytes());
    dec.calls[0].d.resolve(dec.image('good'));
    await flush();
    expect(problems).toEqual([]);

    for (let i = 0; i < 3; i++) sink.pushJpeg(bad);
    expect(problems).toEqual(['not-jpeg']);
    clock.now += 3_999;
    sink.pushJpeg(bad);
    expect(problems).toHaveLength(1);
    clock.now += 1;
    sink.pushJpeg(jpegBytes());
    dec.calls[1].d.reject(new Error('Image decode failed'));
    await flush();
    expect(problems).toEqual(['not-jpeg', 'decode-fail']);
    expect(sink.dropped).toBe(7);
  });

  it.each([
    { size: 50_000, pixel: [0, 0, 0] as [number, number, number], expected: ['near-black-paint avg=0.0 jpeg=50000'] },
    { size: 50_000, pixel: [5, 6, 6] as [number, number, number], expected: ['near-black-paint avg=5.7 jpeg=50000'] },
    { size: 30_000, pixel: [0, 0, 0] as [number, number, number], expected: [] },
    { size: 50_000, pixel: [6, 6, 6] as [number, number, number], expected: [] },
  ])('a $size-byte picture with centre $pixel reports $expected', async ({ size, pixel, expected }) => {
    const { dec, problems, sink } = setup(pixel);
    sink.pushJpeg(jpegBytes(size));
    dec.calls[0].d.resolve(dec.image('dark'));
    await flush();
    expect(problems).toEqual(expected);
  });

  it('reports statistics at most every 500 ms; the frame rate falls to 0 a second after the last paint', async () => {
    const { dec, clock, stats, sink } = setup();
    const paint = async () => {
      sink.pushJpeg(jpegBytes());
      dec.calls[dec.calls.length - 1].d.resolve(dec.image('p', 800, 600));
      await flush();
    };
    await paint();
    for (let i = 0; i < 4; i++) {
      clock.mono += 100;
      await paint();
    }
    clock.mono += 100;
    await paint();
    expect(stats).toEqual([
      { fps: 1, srcWidth: 800, srcHeight: 600, dropped: 0 },
      { fps: 6, srcWidth: 800, srcHeight: 600, dropped: 0 },
    ]);
    clock.mono += 999;
    expect(sink.fps()).toBe(1);
    clock.mono += 1;
    expect(sink.fps()).toBe(0);
  });

  it('refuses a canvas without a 2D context', () => {
    expect(() => new JpegSink({ canvas: asCanvas(fakeCanvas({ noContext: true })) })).toThrow('2d context unavailable');
  });

  it('a closed sink paints nothing more, not even the decode in flight', async () => {
    const { canvas, dec, stats, sink } = setup();
    sink.pushJpeg(jpegBytes());
    sink.pushJpeg(jpegBytes());
    sink.close();
    let released = false;
    dec.calls[0].d.resolve({ ...dec.image('late'), close: () => (released = true) });
    await flush();
    expect(canvas.ctx.drawn).toEqual([]);
    expect(dec.calls).toHaveLength(1);
    expect(released).toBe(true);
    expect(stats).toEqual([]);
  });
});

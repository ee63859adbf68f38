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
  it('decodes two at once, keeps only the newest waiting picture and never draws an older one over a newer', async () => {
    const { canvas, dec, sink } = setup();
    for (let n = 1; n <= 4; n++) sink.pushJpeg(jpegBytes(64, n));
    expect(dec.calls.map((c) => c.bytes[4])).toEqual([1, 2]);
    expect(sink.dropped).toBe(1); // 3, replaced by 4 while it waited
    dec.calls[1].d.resolve(dec.image('two'));
    await flush();
    dec.calls[0].d.resolve(dec.image('one')); // decoded after a newer picture was drawn
    await flush();
    expect(dec.calls.map((c) => c.bytes[4])).toEqual([1, 2, 4]);
    dec.calls[2].d.resolve(dec.image('four'));
    await flush();
    expect(canvas.ctx.drawn.map((i) => (i as { id: string }).id)).toEqual(['two', 'four']);
    expect(sink.dropped).toBe(2);
  });

  it('three pictures faster than they decode are all drawn, in order', async () => {
    const { canvas, dec, sink } = setup();
    for (let n = 1; n <= 3; n++) sink.pushJpeg(jpegBytes(64, n));
    for (let i = 0; i < 3; i++) {
      dec.calls[i].d.resolve(dec.image(String(i + 1)));
      await flush();
    }
    expect(canvas.ctx.drawn.map((i) => (i as { id: string }).id)).toEqual(['1', '2', '3']);
    expect(sink.dropped).toBe(0);
  });

  it('tells the sender of each picture when it is done with it: drawn, replaced, refused or closed', async () => {
    const { dec, sink } = setup();
    const done: string[] = [];
    sink.pushJpeg(jpegBytes(64, 1), () => done.push('1 drawn'));
    sink.pushJpeg(jpegBytes(64, 2), () => done.push('2 in flight'));
    sink.pushJpeg(jpegBytes(64, 3), () => done.push('3 replaced'));
    sink.pushJpeg(jpegBytes(64, 4), () => done.push('4 waiting'));
    expect(done).toEqual(['3 replaced']);
    dec.calls[0].d.resolve(dec.image('one'));
    await flush();
    expect(done).toEqual(['3 replaced', '1 drawn']);
    sink.pushJpeg(jpegBytes(64, 5), () => done.push('5 waiting'));
    sink.close();
    expect(done).toEqual(['3 replaced', '1 drawn', '5 waiting']);
    dec.calls[1].d.resolve(dec.image('two'));
    dec.calls[2].d.resolve(dec.image('four'));
    await flush();
    expect(done.slice(3).sort()).toEqual(['2 in flight', '4 waiting']);
    sink.pushJpeg(jpegBytes(64, 6), () => done.push('6 refused'));
    expect(done.at(-1)).toBe('6 refused');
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
    for (let i = 0; i < 3; i++) sink.pushJpeg(jpegBytes());
    sink.close();
    let released = 0;
    for (const c of dec.calls) c.d.resolve({ ...dec.image('late'), close: () => released++ });
    await flush();
    expect(canvas.ctx.drawn).toEqual([]);
    expect(dec.calls).toHaveLength(2);
    expect(released).toBe(2);
    expect(stats).toEqual([]);
  });
});

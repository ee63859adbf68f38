import { describe, expect, it } from 'vitest';
import { JpegPainter } from './jpegPainter';
import { asCanvas, fakeCanvas, fakeImageDecoder, flush, jpegBytes } from './testing/fakes';

describe('JpegPainter', () => {
  it('draws each picture over the whole canvas at its size, and never an older one over a newer', async () => {
    const canvas = fakeCanvas();
    const dec = fakeImageDecoder();
    const p = new JpegPainter(asCanvas(canvas), dec.decode, () => null);
    const outs = [p.paint(jpegBytes(), false), p.paint(jpegBytes(), false), p.paint(jpegBytes(), false)];
    dec.calls[1].d.resolve(dec.image('two', 1920, 1080));
    dec.calls[0].d.resolve(dec.image('one'));
    dec.calls[2].d.reject(new Error('Image decode failed'));
    const [one, two, three] = await Promise.all(outs);
    expect(two).toMatchObject({ kind: 'drawn', width: 1920, height: 1080, mean: null });
    expect([one.kind, three.kind]).toEqual(['stale', 'failed']);
    expect(canvas.ctx.drawn).toEqual([{ id: 'two' }]);
    expect([canvas.width, canvas.height]).toEqual([1920, 1080]);
    p.close();
    const late = p.paint(jpegBytes(), false);
    dec.calls[3].d.resolve(dec.image('late'));
    expect((await late).kind).toBe('stale');
  });

  it('reads the near-black sample from the centre of the decoded picture', async () => {
    const probe = fakeCanvas({ pixel: [3, 6, 9] });
    const reads: unknown[] = [];
    const draw = probe.ctx.drawImage.bind(probe.ctx);
    probe.ctx.drawImage = (...a: unknown[]) => {
      reads.push(a.slice(1));
      draw(a[0]);
    };
    const dec = fakeImageDecoder();
    const p = new JpegPainter(asCanvas(fakeCanvas({ pixel: [200, 200, 200] })), dec.decode, () => asCanvas(probe));
    const big = p.paint(jpegBytes(), true);
    dec.calls[0].d.resolve(dec.image('dark', 641, 361));
    expect(await big).toMatchObject({ kind: 'drawn', mean: 6 });
    expect(reads).toEqual([[318, 178, 4, 4, 0, 0, 4, 4]]);
    const tiny = p.paint(jpegBytes(), true);
    dec.calls[1].d.resolve(dec.image('tiny', 7, 7));
    expect(await tiny).toMatchObject({ kind: 'drawn', mean: null });
    await flush();
  });
});

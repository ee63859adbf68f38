import { describe, expect, it } from 'vitest';
import { InPageSurface } from './pictureSurface';
import { asCanvas, fakeCanvas, fakeDecoderApi, flush } from './testing/fakes';

describe('a surface that draws in the page', () => {
  it('styles its canvas for H.264 frames as the sink used to, and hands on their size and time stamp', async () => {
    const canvas = fakeCanvas();
    const fake = fakeDecoderApi();
    const frames: unknown[] = [];
    const s = new InPageSurface(asCanvas(canvas), { onH264Frame: (f) => void frames.push(f), onH264Error: () => {} }, { decoderApi: () => fake.api });
    s.decodeH264(new Uint8Array([0, 0, 0, 1, 0x65]), true, 42);
    await flush();
    fake.last().emit(1280, 720);
    expect(canvas.style).toMatchObject({ aspectRatio: 'unset', objectFit: 'fill', width: '100%' });
    expect(frames).toMatchObject([{ displayWidth: 1280, displayHeight: 720, ptsMs: 42 }]);
    s.dispose();
    expect(fake.last().closed).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { cursorBitmapToPng, cursorLayout, MAX_CURSOR_SIDE, parseCursorRecord, type CursorState } from './cursor';
import { fakeCanvas } from './testing/fakes';

function record(o: { flags: number; x?: number; y?: number; hot?: [number, number]; size?: [number, number]; shape?: number; bitmap?: Uint8Array; declared?: number }) {
  const extra = o.flags & 2 ? 4 + (o.bitmap?.length ?? 0) : 0;
  const b = new Uint8Array(19 + extra);
  const v = new DataView(b.buffer);
  b[0] = 1;
  b[1] = o.flags;
  v.setInt32(2, o.x ?? 0, true);
  v.setInt32(6, o.y ?? 0, true);
  v.setUint16(10, o.hot?.[0] ?? 0, true);
  v.setUint16(12, o.hot?.[1] ?? 0, true);
  v.setUint16(14, o.size?.[0] ?? 0, true);
  v.setUint16(16, o.size?.[1] ?? 0, true);
  b[18] = o.shape ?? 0;
  if (o.flags & 2) {
    v.setUint32(19, o.declared ?? o.bitmap?.length ?? 0, true);
    if (o.bitmap) b.set(o.bitmap, 23);
  }
  return b;
}

const prev: CursorState = {
  visible: true, x: 1, y: 1, hotX: 0, hotY: 0, width: 24, height: 24, shapeKind: 3, dataUrl: 'data:image/png;base64,PREV', hasBitmap: true,
};

const canvases: ReturnType<typeof fakeCanvas>[] = [];
const makeCanvas = (w: number, h: number) => {
  const c = fakeCanvas();
  c.width = w;
  c.height = h;
  canvases.push(c);
  return c as unknown as HTMLCanvasElement;
};

describe('cursor records', () => {
  it('a 19-byte record moves the previous image; flags 0 hide the cursor', () => {
    const moved = parseCursorRecord(record({ flags: 1, x: -3, y: 70000, hot: [2, 5], shape: 9 }), prev);
    expect(moved).toEqual({ ...prev, x: -3, y: 70000, hotX: 2, hotY: 5, shapeKind: 9, hasBitmap: false });
    expect(parseCursorRecord(record({ flags: 0 }), prev)?.visible).toBe(false);
    expect(parseCursorRecord(record({ flags: 1 }), null)).toMatchObject({ width: 0, height: 0, dataUrl: null });
  });

  it.each([
    ['shorter than 19 bytes', record({ flags: 1 }).subarray(0, 18)],
    ['another version', (() => { const r = record({ flags: 1 }); r[0] = 2; return r; })()],
    ['a bitmap flag without its length', record({ flags: 1 }).map((b, i) => (i === 1 ? 3 : b))],
    ['a length beyond the bytes present', record({ flags: 3, size: [2, 2], bitmap: new Uint8Array(16), declared: 17 })],
  ])('ignores a record with %s', (_, bytes) => {
    expect(parseCursorRecord(bytes, prev)).toBeNull();
  });

  it('turns blue-green-red-alpha pixels into a PNG of red-green-blue-alpha', () => {
    const bgra = new Uint8Array([0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff]);
    const next = parseCursorRecord(record({ flags: 3, size: [2, 2], bitmap: bgra }), null, makeCanvas);
    expect(next).toMatchObject({ dataUrl: 'data:image/png;base64,AAAA', hasBitmap: true, width: 2, height: 2 });
    const put = canvases[canvases.length - 1].ctx.put!;
    expect(Array.from(put)).toEqual([255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255]);
  });

  it('refuses the shape of a cursor larger than MAX_CURSOR_SIDE on a side before any pixel work, and takes its place', () => {
    const M = MAX_CURSOR_SIDE;
    const cases: Array<[number, number, boolean]> = [
      [M, M, true],
      [M + 1, M, false],
      [M, M + 1, false],
      [2048, 2048, false],
    ];
    for (const [w, h, taken] of cases) {
      const made = canvases.length;
      const next = parseCursorRecord(record({ flags: 3, x: 40, y: 50, hot: [7, 7], size: [w, h], bitmap: new Uint8Array(w * h * 4) }), prev, makeCanvas);
      expect(next?.width, `${w}x${h}`).toBe(taken ? w : prev.width);
      expect([next?.x, next?.y, next?.visible], `${w}x${h}`).toEqual([40, 50, true]);
      expect(canvases.length - made, `${w}x${h}`).toBe(taken ? 1 : 0);
    }
    // A move with a size out of reach: the cursor moves with the shape it had; none drawn.
    expect(parseCursorRecord(record({ flags: 1, x: 9, y: 8, hot: [1, 1], size: [M + 1, 4] }), prev)).toEqual({ ...prev, x: 9, y: 8 });
    expect(parseCursorRecord(record({ flags: 1, x: 9, size: [M + 1, 4] }), null)).toMatchObject({ x: 9, width: 0, height: 0, dataUrl: null });
    expect(cursorBitmapToPng(new Uint8Array((M + 1) * 4), M + 1, 1, makeCanvas)).toBeNull();
  });

  it('keeps the previous image when the bitmap is too small for the size', () => {
    expect(cursorBitmapToPng(new Uint8Array(15), 2, 2, makeCanvas)).toBeNull();
    expect(cursorBitmapToPng(new Uint8Array(0), 0, 2, makeCanvas)).toBeNull();
    const next = parseCursorRecord(record({ flags: 3, size: [2, 2], bitmap: new Uint8Array(8) }), prev, makeCanvas);
    expect(next?.dataUrl).toBe(prev.dataUrl);
  });
});

describe('cursor placement', () => {
  it('clamps the anchor to the picture and shifts by the scaled hot spot', () => {
    const c = { ...prev, x: -5, y: 2000, hotX: 4, hotY: 6, width: 20, height: 0 };
    expect(cursorLayout(c, 1920, 1080, 960, 540)).toEqual({
      left: (0.5 / 1920) * 100, top: (1079.5 / 1080) * 100, width: 10, height: 8, shiftX: -2, shiftY: -3,
    });
  });

  it('enlarges at most twice, and takes the picture size for an unknown box', () => {
    const c = { ...prev, x: 50, y: 50, width: 16, height: 16 };
    expect(cursorLayout(c, 100, 100, 1000, 1000)).toMatchObject({ width: 32, height: 32, left: 50.5 });
    expect(cursorLayout(c, 100, 100)).toMatchObject({ width: 16, height: 16 });
  });
});

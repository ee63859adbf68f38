import { describe, expect, it } from 'vitest';
import {
  acceleratePointer,
  clampPan,
  clientToFrame,
  edgePanStep,
  type FrameGeometry,
  frameCentre,
  frameToClient,
  getFrameGeometry,
  roundToFrame,
  scaleDelta,
} from './geometry';

const geo = (left: number, top: number, width: number, height: number, frameW: number, frameH: number): FrameGeometry => ({
  rect: { left, top, width, height },
  frameW,
  frameH,
});

// A 1920×1080 picture in a 390×844 portrait canvas: drawn 390×219.375, centred vertically.
const portrait = geo(0, 0, 390, 844, 1920, 1080);
// A 1280×1024 picture in an 800×400 canvas at (10, 20): pillarboxed, drawn 500×400 from x = 160.
const pillar = geo(10, 20, 800, 400, 1280, 1024);
// The portrait canvas zoomed twice about its centre: the on-screen rectangle doubles.
const zoomed = geo(-195, -422, 780, 1688, 1920, 1080);

describe('clientToFrame through the drawn picture', () => {
  it.each<[string, FrameGeometry, number, number, { x: number; y: number } | null]>([
    ['letterbox: top-left of the picture', portrait, 0, 312.3125, { x: 0, y: 0 }],
    ['letterbox: bottom-right', portrait, 390, 531.6875, { x: 1919, y: 1079 }],
    ['letterbox: centre', portrait, 195, 422, { x: 960, y: 540 }],
    ['letterbox: the black band above is off the picture', portrait, 195, 300, null],
    ['letterbox: below the picture', portrait, 195, 540, null],
    ['pillarbox: the band on the left', pillar, 159, 100, null],
    ['pillarbox: the band on the right', pillar, 661, 100, null],
    ['pillarbox: left edge of the picture', pillar, 160, 20, { x: 0, y: 0 }],
    ['pillarbox: middle', pillar, 410, 220, { x: 640, y: 512 }],
    ['pillarbox: right edge', pillar, 660, 420, { x: 1279, y: 1023 }],
    ['zoom 2: the screen centre is still the frame centre', zoomed, 195, 422, { x: 960, y: 540 }],
    ['zoom 2: a quarter of the screen width', zoomed, 97.5, 422, { x: 720, y: 540 }],
  ])('%s', (_, g, cx, cy, want) => {
    expect(clientToFrame(cx, cy, g)).toEqual(want);
  });

  it('has no point without a geometry', () => {
    expect(clientToFrame(1, 1, null)).toBeNull();
  });

  it('maps a frame pixel back to its centre on screen', () => {
    for (const g of [portrait, pillar, zoomed]) {
      for (const p of [
        { x: 0, y: 0 },
        { x: 17, y: 400 },
        { x: g.frameW - 1, y: g.frameH - 1 },
      ]) {
        const c = frameToClient(p.x, p.y, g);
        const back = clientToFrame(c.x, c.y, g)!;
        expect(Math.abs(back.x - p.x)).toBeLessThanOrEqual(1);
        expect(Math.abs(back.y - p.y)).toBeLessThanOrEqual(1);
      }
    }
  });

  it('centres, rounds and clamps in frame pixels', () => {
    expect(frameCentre(geo(0, 0, 10, 10, 1921, 1081))).toEqual({ x: 960, y: 540 });
    expect(roundToFrame({ x: -3.2, y: 1079.6 }, portrait)).toEqual({ x: 0, y: 1079 });
    expect(roundToFrame({ x: 2000.4, y: 5.5 }, null)).toEqual({ x: 2000, y: 6 });
  });
});

describe('getFrameGeometry', () => {
  const canvas = (width: number, height: number, rw: number, rh: number) => ({
    width,
    height,
    getBoundingClientRect: () => ({ left: 1, top: 2, width: rw, height: rh }),
  });
  it.each([
    ['no pixels yet', canvas(0, 0, 300, 200)],
    ['zero height on screen', canvas(1920, 1080, 300, 0)],
    ['no canvas', null],
  ])('is none for %s', (_, c) => {
    expect(getFrameGeometry(c)).toBeNull();
  });
  it('reads the pixel size and the on-screen rectangle', () => {
    expect(getFrameGeometry(canvas(1920, 1080, 300, 200))).toEqual(geo(1, 2, 300, 200, 1920, 1080));
  });
});

describe('pointer motion', () => {
  it('moves s frame pixels per displayed pixel', () => {
    // 390 displayed pixels for 1920 frame pixels: 4.923 frame px per screen px.
    const d = scaleDelta(1, 0, 1.65, portrait);
    expect(d.x).toBeCloseTo((1920 / 390) * 1.65, 6);
    expect(d.y).toBe(0);
  });

  const accel = (dx: number, dt: number, smart = true, cursor = { x: 960, y: 540 }) =>
    acceleratePointer(dx, 0, { sensitivity: 1, smart, cursor, lastMotionAt: 1000, now: 1000 + dt }, portrait);

  it.each([
    ['slow: 1 px in 10 ms has no gain', 1, 10, 1],
    ['fast: 30 px in 10 ms gets the full gain 1.7', 30, 10, 1.7],
    ['medium: 10 px in 10 ms', 10, 10, 1 + (1 - 0.45) * 0.85],
  ])('smart pointer, %s', (_, dx, dt, gain) => {
    const got = accel(dx, dt).delta!;
    expect(got.x).toBeCloseTo(scaleDelta(dx * gain, 0, 1, portrait).x, 6);
  });

  it('ignores tremor and leaves the motion time alone', () => {
    expect(accel(0.2, 10)).toEqual({ delta: null, lastMotionAt: 1000 });
    expect(accel(0.14, 10, false).delta).toBeNull();
    expect(accel(0.2, 10, false).delta).not.toBeNull();
  });

  it('speeds up near the frame edges', () => {
    const edge = accel(1, 10, true, { x: 10, y: 10 }).delta!;
    expect(edge.x).toBeCloseTo(scaleDelta(1.08 * 1.06, 0, 1, portrait).x, 6);
  });
});

describe('zoom pan', () => {
  const area = { left: 0, top: 0, width: 390, height: 844 };
  const stage = { width: 390, height: 219 };

  it('keeps the pan within the overhang of the zoomed stage', () => {
    // zoom 2: the stage is 780 wide, 390 over the viewport: ±197 horizontally; vertically 438 < 844: no room.
    expect(clampPan({ x: 500, y: -500 }, 2, area, stage)).toEqual({ x: 197, y: 0 });
    expect(clampPan({ x: 10, y: 1 }, 2, area, stage)).toEqual({ x: 10, y: 0 });
    expect(clampPan({ x: 0, y: 500 }, 2, area, { width: 390, height: 700 })).toEqual({ x: 0, y: 280 });
  });

  it('pans towards the edge the cursor nears, harder closer to it', () => {
    const near = edgePanStep({ x: 5, y: 400 }, area, { x: 0, y: 0 }, 2, stage)!;
    const nearer = edgePanStep({ x: 1, y: 400 }, area, { x: 0, y: 0 }, 2, stage)!;
    expect(near.x).toBeCloseTo(18 * (1 - 5 / 56) ** 2, 6);
    expect(nearer.x).toBeGreaterThan(near.x);
    expect(edgePanStep({ x: 389, y: 400 }, area, { x: 0, y: 0 }, 2, stage)!.x).toBeLessThan(0);
  });

  it.each([
    ['not zoomed', { x: 1, y: 400 }, 1.02, { x: 0, y: 0 }],
    ['away from the edges', { x: 195, y: 400 }, 2, { x: 0, y: 0 }],
    ['already at the limit', { x: 1, y: 400 }, 2, { x: 197, y: 0 }],
  ])('does nothing when %s', (_, cursor, zoom, pan) => {
    expect(edgePanStep(cursor, area, pan, zoom, stage)).toBeNull();
  });
});

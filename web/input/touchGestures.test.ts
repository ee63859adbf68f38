// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetGestureConstants } from './constants';
import { type Step, touchRig } from './testing/touchRig';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetGestureConstants();
});
afterEach(() => vi.useRealTimers());

const p = (x: number, y: number) => ({ x, y });
const tap = (x: number, y: number, ms = 60): Step[] => [{ start: [p(x, y)] }, { wait: ms }, { end: [], lifted: [p(x, y)] }];
const twoFingerTap: Step[] = [{ start: [p(400, 300), p(500, 300)] }, { wait: 60 }, { end: [], lifted: [p(400, 300), p(500, 300)] }];

describe('direct mode: the pointer goes where the finger is', () => {
  it.each<[string, Step[], string[]]>([
    ['a tap clicks the left button under the finger', tap(100, 200), ['M 100,200', 'D Left', 'U Left']],
    [
      'two taps inside the window and near each other: two single clicks, both at the first one\'s point',
      [...tap(100, 200), { wait: 100 }, ...tap(110, 210)],
      ['M 100,200', 'D Left', 'U Left', 'M 110,210', 'M 100,200', 'D Left', 'U Left'],
    ],
    [
      'two taps far apart: each clicks where it is',
      [...tap(100, 200), { wait: 100 }, ...tap(300, 200)],
      ['M 100,200', 'D Left', 'U Left', 'M 300,200', 'D Left', 'U Left'],
    ],
    [
      'a slide only moves the pointer',
      [
        { start: [p(100, 200)] },
        { wait: 20 },
        { move: [p(120, 200)] },
        { wait: 20 },
        { move: [p(160, 210)] },
        { end: [], lifted: [p(160, 210)] },
      ],
      ['M 100,200', 'M 120,200', 'M 160,210'],
    ],
    [
      'a long press sends nothing until the lift, then a right click where it was held',
      [{ start: [p(300, 300)] }, { wait: 520 }, { end: [], lifted: [p(302, 301)] }],
      ['M 300,300', 'D Right', 'U Right'],
    ],
    [
      'a long press and a move drag with the left button until the lift',
      [
        { start: [p(300, 300)] },
        { wait: 520 },
        { move: [p(340, 300)] },
        { wait: 20 },
        { move: [p(400, 320)] },
        { wait: 20 },
        { end: [], lifted: [p(400, 320)] },
      ],
      ['M 300,300', 'D Left', 'M 340,300', 'M 400,320', 'U Left'],
    ],
    [
      'a drag whose finger lifts beside the picture lets go where the pointer last was',
      [
        { start: [p(300, 300)] },
        { wait: 520 },
        { move: [p(340, 300)] },
        { wait: 20 },
        { move: [p(2000, 300)] },
        { wait: 20 },
        { end: [], lifted: [p(2000, 300)] },
      ],
      ['M 300,300', 'D Left', 'M 340,300', 'U Left'],
    ],
    ['a touch held longer than a tap but shorter than a long press clicks nothing', tap(100, 200, 400), ['M 100,200']],
    ['a tap on the black band beside the picture clicks nothing', tap(2000, 200), []],
    [
      'a two-finger tap after a tap elsewhere clicks at its own midpoint',
      [...tap(100, 200), { wait: 600 }, ...twoFingerTap],
      ['M 100,200', 'D Left', 'U Left', 'M 450,300', 'D Left', 'U Left'],
    ],
  ])('%s', async (_, steps, want) => {
    const r = touchRig();
    await r.run(steps);
    expect(r.sent()).toEqual(want);
  });

  it.each<[string, number, boolean]>([
    ['two taps 10 px apart on the glass make a double, on a 1920 px picture drawn 390 px wide', 10, true],
    ['two taps 40 px apart do not', 40, false],
  ])('%s', async (_, apart, double) => {
    const r = touchRig({ picture: { frameW: 1920, frameH: 1080, width: 390, height: 219 } });
    await r.run([...tap(100, 100), { wait: 100 }, ...tap(100 + apart, 100)]);
    const clicks = r.events.flatMap((e, i) => ('MouseDown' in e ? [r.events[i - 1]] : []));
    expect(clicks).toHaveLength(2);
    expect(JSON.stringify(clicks[1]) === JSON.stringify(clicks[0])).toBe(double);
  });

  it('a tap near the edge of a zoomed picture clicks the pixel that was under the finger, though the edge pan moves it', async () => {
    const r = touchRig();
    r.si.updateViewportTransform(2, { x: 0, y: 0 });
    await r.run(tap(20, 540));
    expect(r.si.getView().pan.x).toBeGreaterThan(0);
    const [under] = r.sent();
    expect(under).toBe('M 490,540');
    expect(r.sent()).toEqual([under, 'D Left', 'U Left']);
  });

  it('on a 1920 px picture drawn 390 px wide a long press and a slide press the button where the finger was held, 8 glass px back', async () => {
    const r = touchRig({ picture: { frameW: 1920, frameH: 1080, width: 390, height: 219 } });
    await r.run([{ start: [p(100, 100)] }, { wait: 520 }, { move: [p(108, 100)] }, { wait: 20 }, { move: [p(150, 100)] }, { end: [], lifted: [p(150, 100)] }]);
    // 100 px on the glass is frame x 491; 108 px is 531, 40 frame px on
    expect(r.sent()).toEqual(['M 491,493', 'D Left', 'M 531,493', 'M 738,493', 'U Left']);
  });

  it('answers the second of two close taps as a double', async () => {
    const r = touchRig();
    const kinds: string[] = [];
    const tapFn = r.si.clicks.tap.bind(r.si.clicks);
    r.si.clicks.tap = (b, pt) => {
      const k = tapFn(b, pt);
      kinds.push(k);
      return k;
    };
    await r.run([...tap(100, 200), { wait: 100 }, ...tap(120, 215), { wait: 600 }, ...tap(120, 215)]);
    expect(kinds).toEqual(['single', 'double', 'single']);
  });
});

describe('pointer mode: the finger drives the cursor like a touchpad', () => {
  const pointer = () => {
    localStorage.setItem('dravik/touchMode', 'pointer');
    localStorage.setItem('dravik/pointerSensitivity', '1');
    localStorage.setItem('dravik/smartMouse', 'false');
    return touchRig();
  };

  it.each<[string, Step[], string[]]>([
    ['a tap clicks at the cursor, which starts at the frame centre', tap(100, 100), ['M 960,540', 'D Left', 'U Left']],
    [
      'a slide moves the cursor by the finger travel',
      [{ start: [p(100, 100)] }, { move: [p(110, 100)] }, { wait: 20 }, { move: [p(130, 90)] }, { end: [], lifted: [p(130, 90)] }],
      ['M 970,540', 'M 990,530'],
    ],
    ['holding still for the long-press time sends a right click at once', [{ start: [p(100, 100)] }, { wait: 500 }], ['M 960,540', 'D Right', 'U Right']],
    ['a two-finger tap right-clicks at the cursor', twoFingerTap, ['M 960,540', 'D Right', 'U Right']],
    [
      'a second finger that lands later makes no click',
      [
        { start: [p(400, 300)] },
        { wait: 30 },
        { start: [p(400, 300), p(500, 300)] },
        { wait: 30 },
        { end: [p(400, 300)], lifted: [p(500, 300)] },
        { end: [], lifted: [p(400, 300)] },
      ],
      [],
    ],
  ])('%s', async (_, steps, want) => {
    const r = pointer();
    await r.run(steps);
    expect(r.sent()).toEqual(want);
  });

  it('two taps whose second finger trembles 1 px: two clicks at the first one\'s point, on a 1920 px picture drawn 390 px wide', async () => {
    localStorage.setItem('dravik/touchMode', 'pointer');
    const r = touchRig({ picture: { frameW: 1920, frameH: 1080, width: 390, height: 219 } });
    const trembling: Step[] = [{ start: [p(100, 100)] }, { wait: 30 }, { move: [p(101, 100)] }, { wait: 30 }, { end: [], lifted: [p(101, 100)] }];
    await r.run([...tap(100, 100), { wait: 100 }, ...trembling]);
    // 1 finger px × 1.65 × 1920 / 390 = 8 frame px
    expect(r.sent()).toEqual(['M 960,540', 'D Left', 'U Left', 'M 968,540', 'M 960,540', 'D Left', 'U Left']);
  });

  it('a three-finger tap locks the left button for the next slide; a tap unlocks and clicks', async () => {
    const r = pointer();
    const three = [p(100, 100), p(200, 100), p(300, 100)];
    await r.run([{ start: three }, { wait: 50 }, { end: [], lifted: three }]);
    expect(r.si.getView().leftDragLock).toBe(true);
    expect(localStorage.getItem('dravik/leftDragLock')).toBe('true');
    await r.run([{ start: [p(100, 100)] }, { move: [p(110, 100)] }, { end: [], lifted: [p(110, 100)] }]);
    expect(r.sent()).toEqual(['M 960,540', 'D Left', 'M 970,540']);
    await r.run(tap(50, 50));
    expect(r.sent().slice(3)).toEqual(['U Left', 'M 970,540', 'D Left', 'U Left']);
    expect(r.si.getView().leftDragLock).toBe(false);
  });

  it('with the drag lock on, the slide presses where the cursor was put, then drags: a 1920 px picture drawn 390 px wide', async () => {
    localStorage.setItem('dravik/touchMode', 'pointer');
    localStorage.setItem('dravik/leftDragLock', 'true');
    const r = touchRig({ picture: { frameW: 1920, frameH: 1080, width: 390, height: 219 } });
    await r.run([{ start: [p(100, 100)] }, { move: [p(103, 100)] }, { wait: 20 }, { move: [p(130, 100)] }, { end: [], lifted: [p(130, 100)] }]);
    // the first 3 px of the slide move the cursor 24 frame px: after the press
    expect(r.sent().slice(0, 3)).toEqual(['M 960,540', 'D Left', 'M 984,540']);
    expect(r.sent()).not.toContain('U Left');
  });

  it('slow moves keep their fraction: 60 moves of 0.3 px move a 1280 × 720 pointer drawn 844 px wide by 45 px', async () => {
    localStorage.setItem('dravik/touchMode', 'pointer');
    const r = touchRig({ picture: { frameW: 1280, frameH: 720, width: 844, height: 475 } });
    const steps: Step[] = [{ start: [p(400, 200)] }];
    for (let i = 1; i <= 60; i++) steps.push({ wait: 16 }, { move: [p(400 + 0.3 * i, 200)] });
    steps.push({ end: [], lifted: [p(418, 200)] });
    await r.run(steps);
    // 0.3 px × 1.65 × 1280 / 844 = 0.75 frame px a move, from the centre
    expect(r.sent().filter((e) => e.startsWith('M ')).at(-1)).toBe('M 685,360');
    expect(r.si.getView().cursor?.x).toBeCloseTo(685, 0);
  });

  it.each<[string, string]>([
    ['smart pointer on', 'true'],
    ['smart pointer off', 'false'],
  ])('a crawl below the jitter threshold still moves the pointer (%s): 25 moves of 0.1 px, 2.5 px', async (_, smart) => {
    localStorage.setItem('dravik/touchMode', 'pointer');
    localStorage.setItem('dravik/pointerSensitivity', '1');
    localStorage.setItem('dravik/smartMouse', smart);
    const r = touchRig();
    const steps: Step[] = [{ start: [p(400, 200)] }];
    for (let i = 1; i <= 25; i++) steps.push({ wait: 16 }, { move: [p(400 + 0.1 * i, 200)] });
    steps.push({ end: [], lifted: [p(402.5, 200)] });
    await r.run(steps);
    expect(r.sent()).toEqual(['M 960,540', 'M 961,540', 'M 962,540']);
  });

  it('a three-finger tap does nothing with that setting off', async () => {
    localStorage.setItem('dravik/doubleTapLock', 'false');
    const r = pointer();
    const three = [p(100, 100), p(200, 100), p(300, 100)];
    await r.run([{ start: three }, { wait: 50 }, { end: [], lifted: three }]);
    expect(r.si.getView().leftDragLock).toBe(false);
    expect(r.sent()).toEqual([]);
  });
});

describe('two fingers: wheel or local view', () => {
  const two = (dx: number, dy: number, spread = 0) => [p(400 + dx - spread, 300 + dy), p(500 + dx + spread, 300 + dy)];

  it.each<[string, number[], string[]]>([
    ['a vertical swipe of 25 px with a 10 px step sends two notches, one per touch event', [14, 25], ['W 0,120', 'W 0,120']],
    ['the travel left over when a notch goes out is dropped', [14, 22], ['W 0,120']],
  ])('%s', async (_, ys, want) => {
    const r = touchRig();
    await r.run([{ start: two(0, 0) }, ...ys.map((y) => ({ move: two(0, y) })), { end: [], lifted: two(0, ys[ys.length - 1]) }]);
    expect(r.sent()).toEqual(want);
    expect(r.si.getView().zoom).toBe(1);
  });

  it('scrolls up for a swipe up, sideways for a sideways swipe, scaled by the link factor', async () => {
    const r = touchRig();
    r.si.applyRtt(120);
    await r.run([{ start: two(0, 0) }, { move: two(0, -16) }, { end: [], lifted: two(0, -16) }]);
    await r.run([{ start: two(0, 0) }, { move: two(-16, 0) }, { end: [], lifted: two(-16, 0) }]);
    // 120 × factor 1.12 = 134.4; the wheel step is 11 px at 120 ms
    expect(r.sent()).toEqual(['W 0,-134', 'W -134,0']);
  });

  it.each<[string, number, number, { x: number; y: number }]>([
    ['spreading from 100 to 200 px doubles the zoom', 50, 2, { x: 0, y: 0 }],
    ['pinching in stops at 0.5', -45, 0.5, { x: 0, y: 0 }],
  ])('%s', async (_, spread, zoom, pan) => {
    const r = touchRig();
    await r.run([{ start: two(0, 0) }, { move: two(0, 0, spread) }, { end: [], lifted: two(0, 0, spread) }]);
    expect(r.si.getView().zoom).toBeCloseTo(zoom, 6);
    expect(r.si.getView().pan).toEqual(pan);
    expect(r.sent()).toEqual([]);
  });

  it.each<[string, number, { x: number; y: number }, string[], { x: number; y: number }]>([
    ['at zoom 1 a sideways swipe scrolls sideways', 1, { x: 20, y: 0 }, ['W 120,0'], { x: 0, y: 0 }],
    ['a zoomed picture follows a sideways swipe', 2, { x: 20, y: 0 }, [], { x: 20, y: 0 }],
    ['a zoomed picture still scrolls for an upright swipe', 2, { x: 0, y: 20 }, ['W 0,120'], { x: 0, y: 0 }],
  ])('%s', async (_, zoom, d, want, pan) => {
    const r = touchRig();
    r.si.updateViewportTransform(zoom, { x: 0, y: 0 });
    await r.run([{ start: two(0, 0) }, { move: two(d.x / 2, d.y / 2) }, { move: two(d.x, d.y) }, { end: [], lifted: two(d.x, d.y) }]);
    expect(r.sent()).toEqual(want);
    expect(r.si.getView().pan).toEqual(pan);
  });

  it.each<[string, { x: number; y: number }, string]>([
    ['little travel stays pending', { x: 5, y: 5 }, 'pending'],
    ['mostly vertical travel is wheel', { x: 3, y: 20 }, 'wheel'],
    ['diagonal travel is view', { x: 12, y: 12 }, 'view'],
  ])('%s', async (_, d, lane) => {
    const r = touchRig();
    await r.run([{ start: two(0, 0) }, { move: two(d.x, d.y) }]);
    expect(r.ctx.gestureRef.current.lane).toBe(lane);
  });
});

describe('a thumb held elsewhere (the mouse button, a stick) is no finger of the gesture', () => {
  const thumb = [p(60, 1000)];
  const withThumb = (steps: Step[]): Step[] => steps.map((st) => ('wait' in st ? st : { ...st, elsewhere: thumb }));

  it.each<[string, 'direct' | 'pointer', Step[], string[]]>([
    ['a direct tap clicks under the finger', 'direct', withThumb(tap(100, 200)), ['M 100,200', 'D Left', 'U Left']],
    [
      'a touchpad slide moves the pointer',
      'pointer',
      withThumb([{ start: [p(100, 100)] }, { move: [p(110, 100)] }, { wait: 20 }, { move: [p(130, 90)] }, { end: [], lifted: [p(130, 90)] }]),
      ['M 970,540', 'M 990,530'],
    ],
    ['a two-finger tap on the picture still right-clicks', 'pointer', withThumb(twoFingerTap), ['M 960,540', 'D Right', 'U Right']],
  ])('%s', async (_, mode, steps, want) => {
    localStorage.setItem('dravik/touchMode', mode);
    localStorage.setItem('dravik/pointerSensitivity', '1');
    localStorage.setItem('dravik/smartMouse', 'false');
    const r = touchRig();
    await r.run(steps);
    expect(r.sent()).toEqual(want);
    expect(r.si.getView().zoom).toBe(1);
  });
});

describe('input locked: a held finger takes a screenshot', () => {
  it.each<[string, Step[], number]>([
    ['held 300 ms and lifted', [{ start: [p(100, 100)] }, { wait: 320 }, { end: [], lifted: [p(100, 100)] }], 1],
    ['moved 15 px before 300 ms', [{ start: [p(100, 100)] }, { move: [p(115, 100)] }, { wait: 320 }, { end: [], lifted: [p(115, 100)] }], 0],
    ['moved 15 px after activation', [{ start: [p(100, 100)] }, { wait: 320 }, { move: [p(115, 100)] }, { end: [], lifted: [p(115, 100)] }], 1],
    ['lifted early', tap(100, 100, 100), 0],
  ])('%s', async (_, steps, shots) => {
    const r = touchRig({ inputEnabled: false });
    await r.run(steps);
    expect(r.ui.captures).toBe(shots);
    expect(r.events).toEqual([]);
  });
});

describe('a touch the platform cancels', () => {
  it('ends a direct drag without a click', async () => {
    const r = touchRig();
    await r.run([{ start: [p(300, 300)] }, { wait: 520 }, { move: [p(340, 300)] }, { wait: 20 }]);
    r.h.onTouchCancel({ touches: [], changedTouches: [], preventDefault: () => {} });
    await r.run([]);
    expect(r.sent()).toEqual(['M 300,300', 'D Left', 'M 340,300', 'U Left']);
    expect(r.ctx.gestureRef.current.lane).toBe('idle');
  });
});

describe('a touch-mode change drops the gesture in progress', () => {
  it('a finger held in pointer mode gives no right click after switching to direct mode', async () => {
    localStorage.setItem('dravik/touchMode', 'pointer');
    const r = touchRig();
    await r.run([{ start: [p(300, 300)] }, { wait: 100 }]);
    r.si.setTouchMode('direct');
    await r.run([{ wait: 500 }, { end: [], lifted: [p(300, 300)] }]);
    expect(r.sent().filter((e) => !e.startsWith('M '))).toEqual([]);
    expect(r.ctx.gestureRef.current.lane).toBe('idle');
    expect(r.ui.ring).toBe(0);
  });

  it('a direct drag is released and the rest of the touch moves nothing', async () => {
    const r = touchRig();
    await r.run([{ start: [p(300, 300)] }, { wait: 520 }, { move: [p(340, 300)] }, { wait: 20 }]);
    r.si.setTouchMode('pointer');
    await r.run([{ move: [p(400, 300)] }, { end: [], lifted: [p(400, 300)] }]);
    expect(r.sent()).toEqual(['M 300,300', 'D Left', 'M 340,300', 'U Left']);
  });
});

describe('the pointer-drag indicator', () => {
  type Between = (r: ReturnType<typeof touchRig>) => void;
  it.each<[string, Between]>([
    ['a slide that ends', () => {}],
    ['input locked during the slide', (r) => (r.screenState.inputEnabled = false)],
    ['the touch mode switched during the slide', (r) => r.si.setTouchMode('direct')],
  ])('goes off by the lift: %s', async (_, between) => {
    localStorage.setItem('dravik/touchMode', 'pointer');
    const r = touchRig();
    await r.run([{ start: [p(100, 100)] }, { move: [p(130, 100)] }]);
    expect(r.ui.drag).toBe(true);
    between(r);
    await r.run([{ end: [], lifted: [p(130, 100)] }]);
    expect(r.ui.drag).toBe(false);
  });

  it('goes off when the touch mode changes under the finger', async () => {
    localStorage.setItem('dravik/touchMode', 'pointer');
    const r = touchRig();
    await r.run([{ start: [p(100, 100)] }, { move: [p(130, 100)] }]);
    r.si.setTouchMode('direct');
    expect(r.ui.drag).toBe(false);
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { gestureConstants, resetGestureConstants } from './constants';
import type { ZoomFrame } from './geometry';
import { type InputEvent } from './inputEvent';
import { SessionInput } from './sessionInput';
import { fakeTimerClock } from './testing/fakeClock';
import { short } from './testing/touchRig';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetGestureConstants();
});
afterEach(() => vi.useRealTimers());

function rig(opts: { canvas?: boolean; source?: { width: number; height: number } | null; zoomFrame?: ZoomFrame } = {}) {
  const sent: string[] = [];
  const log = vi.fn();
  const hooks = { setShowMouseButtons: vi.fn(), closeOpsPanel: vi.fn(), showBottomBar: vi.fn(), resetGesture: vi.fn() };
  const canvas = { width: 1920, height: 1080, getBoundingClientRect: () => ({ left: 0, top: 0, width: 960, height: 540 }) };
  const si = new SessionInput({
    send: (e: InputEvent) => void sent.push(short(e)),
    getCanvas: () => (opts.canvas === false ? null : canvas),
    getArea: () => ({ left: 0, top: 0, width: 960, height: 540 }),
    getStage: () => ({ width: 960, height: 540 }),
    getSourceSize: () => opts.source ?? null,
    getZoomFrame: () => opts.zoomFrame ?? null,
    clock: fakeTimerClock,
    vibrate: () => {},
    log,
    hooks,
  });
  const settle = () => vi.advanceTimersByTimeAsync(200);
  return { si, sent, log, hooks, settle };
}

describe('SessionInput', () => {
  it('clicks at the centre of the source size when no picture is drawn yet, else skips with a log line', async () => {
    const a = rig({ canvas: false, source: { width: 1280, height: 720 } });
    a.si.sendMouseClick('Left');
    await a.settle();
    expect(a.sent).toContain('M 640,360');
    const b = rig({ canvas: false });
    b.si.sendMouseClick('Left');
    await b.settle();
    expect(b.sent).toEqual([]);
    expect(b.log).toHaveBeenCalledWith('[INPT] click skipped: no cursor position');
  });

  it('a click is handed to the sender before the cursor is redrawn and its line logged', async () => {
    const r = rig();
    r.si.ensureCursorInitialized();
    const order: string[] = [];
    const handed = () => order.push(...r.sent.splice(0).map((e) => `sent ${e}`));
    r.si.subscribe(() => {
      handed();
      order.push(`view ${JSON.stringify(r.si.getView().cursor)}`);
    });
    r.log.mockImplementation((...a: unknown[]) => {
      handed();
      order.push(a.join(' '));
    });
    r.si.sendMouseClick('Left', { x: 100, y: 50 });
    handed();
    await r.settle();
    handed();
    expect(order).toEqual(['sent M 100,50', 'sent M 100,50', 'sent D Left', 'view {"x":100,"y":50}', '[INPT] click Left 100 50 1', 'sent U Left']);
  });

  it('does not resend a position that did not change', async () => {
    const r = rig();
    r.si.sendMoveToFrame({ x: 10.02, y: 10 });
    await r.settle();
    r.si.sendMoveToFrame({ x: 10.04, y: 9.98 });
    await r.settle();
    r.si.sendMoveToFrame({ x: 10.04, y: 9.98 }, true);
    await r.settle();
    expect(r.sent).toEqual(['M 10,10', 'M 10,10']);
  });

  it('scales wheel notches by the sensitivity and the link factor', async () => {
    localStorage.setItem('dravik/wheelSensitivity', '2');
    const r = rig();
    r.si.applySettings();
    r.si.applyRtt(300);
    r.si.sendWheel(120);
    await r.settle();
    expect(r.sent).toEqual(['W 0,336']);
    // base max(6, round(10 / 2)) = 6, ×1.35 on a slow link
    expect(gestureConstants.wheelStepPx).toBe(8);
  });

  it('takes the long press and double-click window from the settings', () => {
    localStorage.setItem('dravik/longPressMs', '2000');
    localStorage.setItem('dravik/doubleClickMs', '300');
    rig().si.applySettings();
    expect(gestureConstants.longPressMs).toBe(900);
    expect(gestureConstants.doubleClickMs).toBe(300);
  });

  it('a touch-mode change releases every button; direct mode drops the drag lock', async () => {
    const r = rig();
    r.si.setLeftDragLock(true);
    r.si.ensureCursorInitialized();
    r.si.sendMouseAtCursor('Left', true);
    await r.settle();
    r.si.setTouchMode('direct');
    await r.settle();
    expect(r.sent.slice(-1)).toEqual(['U Left']);
    expect(r.si.getView()).toMatchObject({ leftHeld: false, leftDragLock: false, touchMode: 'direct' });
    expect(localStorage.getItem('dravik/leftDragLock')).toBe('false');
    expect(localStorage.getItem('dravik/touchMode')).toBe('direct');
    expect(r.hooks.setShowMouseButtons).toHaveBeenLastCalledWith(false);
    r.si.setTouchMode('pointer');
    expect(r.hooks.setShowMouseButtons).toHaveBeenLastCalledWith(true);
    expect(r.hooks.closeOpsPanel).toHaveBeenCalledOnce();
    expect(localStorage.getItem('dravik/compactControls')).toBe('true');
  });

  it('pans a zoomed picture in direct mode as the pointer nears an edge', () => {
    const r = rig();
    r.si.updateViewportTransform(2, { x: 0, y: 0 });
    r.si.sendMoveToFrame({ x: 1915, y: 540 });
    expect(r.si.getView().pan.x).toBeLessThan(0);
    r.si.updateViewportTransform(1.01, { x: 50, y: 50 });
    expect(r.si.getView().pan).toEqual({ x: 0, y: 0 });
    r.si.updateViewportTransform(9, { x: 0, y: 0 });
    expect(r.si.getView().zoom).toBe(3);
  });

  // A 420 × 800 window whose picture area is the whole of it, a 16:9 picture 420 × 236 in it.
  it.each<[string, ZoomFrame, number, { x: number; y: number }, { x: number; y: number }]>([
    [
      'the phone keyboard open: the picture sits on it and the zoom grows upwards from there; a pan down shows its top',
      { viewport: { left: 0, top: 4, width: 420, height: 496 }, stage: { left: 0, top: 264, width: 420, height: 236 }, origin: { x: 210, y: 500 } },
      3,
      { x: 0, y: 500 },
      // zoomed 708 high from y −208 to 500: down by 208 + 4 + the 2 px slack
      { x: 0, y: 214 },
    ],
    [
      'the same, and no pan upwards beyond the slack: the picture stays on the keyboard',
      { viewport: { left: 0, top: 4, width: 420, height: 496 }, stage: { left: 0, top: 264, width: 420, height: 236 }, origin: { x: 210, y: 500 } },
      3,
      { x: -500, y: -500 },
      { x: -422, y: -2 },
    ],
    [
      'the keyboard panel open alone: a picture zoomed about the bottom edge that fits is brought all in sight',
      { viewport: { left: 0, top: 0, width: 420, height: 776 }, stage: { left: 0, top: 270, width: 420, height: 236 }, origin: { x: 210, y: 776 } },
      2,
      { x: 0, y: 0 },
      // zoomed 472 high from y −236: down by 236
      { x: 0, y: 236 },
    ],
    [
      'keyboard closed: about the centre, as before',
      { viewport: { left: 0, top: 0, width: 420, height: 776 }, stage: { left: 0, top: 270, width: 420, height: 236 }, origin: { x: 210, y: 388 } },
      2,
      { x: 500, y: 500 },
      { x: 212, y: 0 },
    ],
  ])('zoom: %s', (_, zoomFrame, zoom, pan, want) => {
    const r = rig({ zoomFrame });
    r.si.updateViewportTransform(zoom, pan);
    const got = r.si.getView().pan;
    expect({ x: Math.round(got.x), y: Math.round(got.y) }).toEqual(want);
  });

  it('the middle button clicks at the cursor', async () => {
    const r = rig();
    r.si.ensureCursorInitialized();
    await Promise.all([r.si.sendMiddleClick(), r.settle()]);
    expect(r.sent).toEqual(['M 960,540', 'D Middle', 'U Middle']);
  });
});

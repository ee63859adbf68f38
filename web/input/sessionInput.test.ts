// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { gestureConstants, resetGestureConstants } from './constants';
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

function rig(opts: { canvas?: boolean; source?: { width: number; height: number } | null } = {}) {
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

  it('the middle button clicks at the cursor', async () => {
    const r = rig();
    r.si.ensureCursorInitialized();
    await Promise.all([r.si.sendMiddleClick(), r.settle()]);
    expect(r.sent).toEqual(['M 960,540', 'D Middle', 'U Middle']);
  });
});

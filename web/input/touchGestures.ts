// Touches on the picture to input: lanes idle → control (one finger) or pending (several) →
// view (local zoom and pan) or wheel (two-finger scroll). Pointer mode drives the cursor like a
// touchpad; direct mode puts it under the finger. With input locked, a held finger takes a screenshot.
import type { TouchMode } from '../app/settings/settings';
import { type Clock, pageClock } from './clock';
import { gestureConstants as G } from './constants';
import type { Point } from './geometry';
import type { MouseButton } from './inputEvent';
import type { InputSender } from './inputSender';
import type { TapKind } from './clickScheduler';

export interface Ref<T> {
  current: T;
}

export type Lane = 'idle' | 'control' | 'pending' | 'view' | 'wheel';

export interface PinchBase {
  dist: number;
  cx: number;
  cy: number;
  zoom: number;
  panX: number;
  panY: number;
}

export interface GestureSession {
  lane: Lane;
  mode: TouchMode;
  startTime: number;
  startX: number;
  startY: number;
  startFingers: number;
  pinchBase: PinchBase | null;
  moved: boolean;
  directDragging: boolean;
  longPressFired: boolean;
  wheelAccum: number;
  wheelAccumX: number;
  lastClientX: number;
  lastClientY: number;
  suppressNextTap: boolean;
}

export const IDLE_GESTURE: Readonly<GestureSession> = Object.freeze({
  lane: 'idle',
  mode: 'direct',
  startTime: 0,
  startX: 0,
  startY: 0,
  startFingers: 0,
  pinchBase: null,
  moved: false,
  directDragging: false,
  longPressFired: false,
  wheelAccum: 0,
  wheelAccumX: 0,
  lastClientX: 0,
  lastClientY: 0,
  suppressNextTap: false,
});

export interface TouchPoint {
  identifier?: number;
  clientX: number;
  clientY: number;
}

export interface TouchEventLike {
  touches: ArrayLike<TouchPoint>;
  changedTouches: ArrayLike<TouchPoint>;
  preventDefault(): void;
}

/** Screenshot hold while input is locked. */
export const SCREENSHOT_HOLD_MS = 300;
export const SCREENSHOT_CANCEL_PENDING_PX = 10;
export const SCREENSHOT_CANCEL_ACTIVE_PX = 20;

export interface TouchContext {
  touchMode: TouchMode;
  inputEnabled: boolean;
  audioEnabled: boolean;
  zoomLevel: number;
  panOffset: Point;
  leftDragLock: boolean;
  leftButtonHeld: boolean;
  doubleTapLockEnabled: boolean;
  bottomBarVisible: boolean;
  keepBottomBarVisible: boolean;
  showGestureHint: boolean;
  screenshotActive: boolean;

  clickScheduler: { tap(b?: MouseButton, p?: Point | null): TapKind; cancel(): void };
  audioRef: Ref<{ resume?(): unknown } | null | undefined>;
  sinkRef?: Ref<unknown>;

  gestureRef: Ref<GestureSession>;
  touchStartRef: Ref<{ x: number; y: number; t: number } | null>;
  movedRef: Ref<boolean>;
  longPressFiredRef: Ref<boolean>;
  directDragRef: Ref<boolean>;
  wheelAccumRef: Ref<{ x: number; y: number }>;
  pinchBaseRef: Ref<PinchBase | null>;
  lastTouchClientRef: Ref<Point | null>;
  longPressTimerRef: Ref<number | null>;
  screenshotTimer: Ref<number | null>;
  screenshotStart: Ref<Point | null>;
  bottomBarTimerRef?: Ref<number | null>;

  clearLongPressTimer(): void;
  ensureCursorInitialized(): void;
  clientToFramePx(x: number, y: number): Point | null;
  setCursorToFrame(p: Point): void;
  sendMoveToFrame(p: Point, force?: boolean): void;
  sendMouseClick(b: MouseButton, p?: Point | null, count?: number): void;
  sendMouseAtCursor(b: MouseButton, down: boolean): void;
  applyPointerDelta(dx: number, dy: number): void;
  sendWheelXY(x: number, y: number): void;
  updateViewportTransform(zoom: number, pan: Point): void;
  getInputPipeline(): Pick<InputSender, 'dragBegin' | 'dragEnd'>;
  showBottomBar(): void;
  hapticFeedback(strength?: string): void;
  showToast?(text: string): void;
  setErr?(text: string | null): void;
  setLongPressProgress(p: number): void;
  setLongPressScreen(p: Point | null): void;
  setIsActivePointerDrag(on: boolean): void;
  setLeftDragLock(on: boolean): void;
  setBottomBarVisible(on: boolean): void;
  setShowGestureHint(on: boolean): void;
  setScreenshotPos(p: Point | null): void;
  setScreenshotActive(on: boolean): void;
  /** Saves the current picture (the clipboard and screenshot feature supplies it). */
  captureScreenshot?(): void;
  /** A two-finger gesture drives the picture transform. */
  setGestureActive?(on: boolean): void;
  clock?: Clock;
}

export interface TouchHandlers {
  onTouchStart(e: TouchEventLike): void;
  onTouchMove(e: TouchEventLike): void;
  onTouchEnd(e: TouchEventLike): void;
  /** The platform took the touch away. */
  onTouchCancel(e: TouchEventLike): void;
  /** Drops the gesture in progress (touch-mode change, unmount). */
  reset(): void;
}

const list = (l: ArrayLike<TouchPoint>): TouchPoint[] => Array.from(l);
const mid = (a: TouchPoint, b: TouchPoint): Point => ({ x: (a.clientX + b.clientX) / 2, y: (a.clientY + b.clientY) / 2 });
const dist = (a: TouchPoint, b: TouchPoint): number => Math.max(1, Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY));

export function createTouchHandlers(ctx: TouchContext): TouchHandlers {
  const clock = (): Clock => ctx.clock ?? pageClock;
  let generation = 0;
  let ringFrame: number | null = null;
  let longPressPoint: Point | null = null;
  let hold: 'none' | 'pending' | 'active' = 'none';

  const store = (s: GestureSession): void => {
    ctx.gestureRef.current = s;
    const idle = s.lane === 'idle';
    ctx.touchStartRef.current = idle ? null : { x: s.startX, y: s.startY, t: s.startTime };
    ctx.lastTouchClientRef.current = idle ? null : { x: s.lastClientX, y: s.lastClientY };
    ctx.movedRef.current = s.moved;
    ctx.longPressFiredRef.current = s.longPressFired;
    ctx.directDragRef.current = s.directDragging;
    ctx.wheelAccumRef.current = { x: s.wheelAccumX, y: s.wheelAccum };
    ctx.pinchBaseRef.current = s.pinchBase;
    ctx.setGestureActive?.(s.lane === 'pending' || s.lane === 'view' || s.lane === 'wheel');
  };

  const stopRing = (): void => {
    if (ringFrame != null) clock().cancelFrame(ringFrame);
    ringFrame = null;
    ctx.setLongPressProgress(0);
    ctx.setLongPressScreen(null);
  };

  const clearLongPress = (): void => {
    ctx.clearLongPressTimer();
    if (ctx.longPressTimerRef.current != null) {
      clock().clearTimeout(ctx.longPressTimerRef.current);
      ctx.longPressTimerRef.current = null;
    }
    stopRing();
  };

  const endDrags = (): void => {
    const s = ctx.gestureRef.current;
    if (s.directDragging) {
      void ctx.getInputPipeline().dragEnd('Left', ctx.clientToFramePx(s.lastClientX, s.lastClientY));
    }
    if (s.mode === 'pointer' && ctx.leftButtonHeld) ctx.sendMouseAtCursor('Left', false);
  };

  const pinchFrom = (ts: TouchPoint[]): PinchBase => {
    const m = mid(ts[0], ts[1]);
    return { dist: dist(ts[0], ts[1]), cx: m.x, cy: m.y, zoom: ctx.zoomLevel, panX: ctx.panOffset.x, panY: ctx.panOffset.y };
  };

  const session = (lane: Lane, at: Point, fingers: number, extra: Partial<GestureSession> = {}): GestureSession => ({
    ...IDLE_GESTURE,
    lane,
    mode: ctx.touchMode,
    startTime: clock().now(),
    startX: at.x,
    startY: at.y,
    startFingers: fingers,
    lastClientX: at.x,
    lastClientY: at.y,
    ...extra,
  });

  const pendingFrom = (ts: TouchPoint[], suppressNextTap: boolean): GestureSession => {
    const base = pinchFrom(ts);
    return session('pending', { x: base.cx, y: base.cy }, ts.length, { pinchBase: base, suppressNextTap });
  };

  const startLongPress = (at: Point): void => {
    const gen = ++generation;
    const c = clock();
    const started = c.now();
    ctx.setLongPressScreen(at);
    ctx.setLongPressProgress(0);
    const live = () => {
      const s = ctx.gestureRef.current;
      return gen === generation && s.lane === 'control' && !s.moved && !s.directDragging && !s.longPressFired;
    };
    const tick = () => {
      ringFrame = null;
      if (!live()) return;
      const s = ctx.gestureRef.current;
      ctx.setLongPressProgress(Math.min(1, (c.now() - started) / G.longPressMs));
      ctx.setLongPressScreen({ x: s.lastClientX, y: s.lastClientY });
      ringFrame = c.requestFrame(tick);
    };
    ringFrame = c.requestFrame(tick);
    ctx.longPressTimerRef.current = c.setTimeout(() => {
      ctx.longPressTimerRef.current = null;
      const s = ctx.gestureRef.current;
      if (gen !== generation || s.lane !== 'control' || s.moved || s.directDragging) return;
      if (s.mode === 'direct') longPressPoint = ctx.clientToFramePx(s.lastClientX, s.lastClientY);
      store({ ...s, longPressFired: true });
      stopRing();
      ctx.clickScheduler.cancel();
      if (s.mode === 'pointer') ctx.sendMouseClick('Right', null, 1);
      ctx.hapticFeedback('medium');
    }, G.longPressMs);
  };

  // --- screenshot hold (input locked)

  const endHold = (): void => {
    if (ctx.screenshotTimer.current != null) clock().clearTimeout(ctx.screenshotTimer.current);
    ctx.screenshotTimer.current = null;
    ctx.screenshotStart.current = null;
    if (hold === 'active') ctx.setScreenshotActive(false);
    ctx.setScreenshotPos(null);
    hold = 'none';
  };

  const startHold = (t: TouchPoint): void => {
    endHold();
    hold = 'pending';
    ctx.screenshotStart.current = { x: t.clientX, y: t.clientY };
    ctx.screenshotTimer.current = clock().setTimeout(() => {
      ctx.screenshotTimer.current = null;
      if (hold !== 'pending') return;
      hold = 'active';
      ctx.setScreenshotActive(true);
      ctx.setScreenshotPos(ctx.screenshotStart.current);
    }, SCREENSHOT_HOLD_MS);
  };

  /** True when the hold took the move. */
  const moveHold = (t: TouchPoint | undefined): boolean => {
    if (hold === 'none' || !t) return false;
    const s = ctx.screenshotStart.current;
    if (!s) return false;
    const dx = Math.abs(t.clientX - s.x);
    const dy = Math.abs(t.clientY - s.y);
    const limit = hold === 'pending' ? SCREENSHOT_CANCEL_PENDING_PX : SCREENSHOT_CANCEL_ACTIVE_PX;
    if (dx > limit || dy > limit) endHold();
    else if (hold === 'active') ctx.setScreenshotPos({ x: t.clientX, y: t.clientY });
    return true;
  };

  const handlers: TouchHandlers = {
    onTouchStart(e) {
      e.preventDefault();
      if (ctx.audioEnabled) {
        try {
          void ctx.audioRef.current?.resume?.();
        } catch {
          // audio stays locked
        }
      }
      const ts = list(e.touches);
      if (!ctx.inputEnabled) {
        if (ts.length === 1) startHold(ts[0]);
        else endHold();
        return;
      }
      if (ts.length === 0) return;
      const s = ctx.gestureRef.current;
      if ((s.lane === 'control' || s.lane === 'pending') && ts.length >= 2) {
        clearLongPress();
        ctx.clickScheduler.cancel();
        endDrags();
        store(pendingFrom(ts, true));
        ctx.setIsActivePointerDrag(false);
        return;
      }
      if ((s.lane === 'view' || s.lane === 'wheel') && ts.length >= 2) {
        // A further finger during a view or wheel gesture: the same gesture from the new fingers.
        const base = pinchFrom(ts);
        store({ ...s, pinchBase: base, lastClientX: base.cx, lastClientY: base.cy });
        return;
      }
      if (ctx.touchMode === 'pointer' && !ctx.keepBottomBarVisible) {
        ctx.setBottomBarVisible(false);
        ctx.setShowGestureHint(false);
      }
      if (ts.length >= 2) {
        store(pendingFrom(ts, false));
        return;
      }
      const t = ts[0];
      store(session('control', { x: t.clientX, y: t.clientY }, 1));
      longPressPoint = null;
      ctx.ensureCursorInitialized();
      if (ctx.touchMode === 'direct') {
        const p = ctx.clientToFramePx(t.clientX, t.clientY);
        if (p) {
          ctx.setCursorToFrame(p);
          ctx.sendMoveToFrame(p, true);
        }
      }
      startLongPress({ x: t.clientX, y: t.clientY });
    },

    onTouchMove(e) {
      e.preventDefault();
      const ts = list(e.touches);
      if (moveHold(ts[0]) || !ctx.inputEnabled) return;
      const s = ctx.gestureRef.current;
      if (s.lane === 'idle') return;

      if (ts.length >= 2 && s.pinchBase) {
        clearLongPress();
        const b = s.pinchBase;
        const m = mid(ts[0], ts[1]);
        const ratio = dist(ts[0], ts[1]) / Math.max(b.dist, 1);
        const pan = { x: m.x - b.cx, y: m.y - b.cy };
        const travel = Math.hypot(pan.x, pan.y);
        let lane: Lane = s.lane;
        let moved = s.moved;
        if (lane === 'pending') {
          if (Math.abs(ratio - 1) >= G.pinchScale) {
            lane = 'view';
            moved = true;
          } else if (travel >= G.twoFingerPan) {
            const axis =
              Math.abs(pan.y) > Math.abs(pan.x) * G.wheelAxisRatio || Math.abs(pan.x) > Math.abs(pan.y) * G.wheelAxisRatio;
            lane = axis ? 'wheel' : 'view';
            moved = true;
          }
        }
        let next: GestureSession = { ...s, lane, moved, lastClientX: m.x, lastClientY: m.y };
        if (lane === 'view') {
          ctx.updateViewportTransform(b.zoom * ratio, { x: b.panX + pan.x, y: b.panY + pan.y });
        } else if (lane === 'wheel') {
          let accY = s.wheelAccum + (m.y - s.lastClientY);
          let accX = s.wheelAccumX + (m.x - s.lastClientX);
          let notchY = 0;
          let notchX = 0;
          if (Math.abs(accY) >= G.wheelStepPx) {
            notchY = Math.sign(accY) * G.wheelDelta;
            accY = 0;
          }
          if (Math.abs(accX) >= G.wheelStepPx) {
            notchX = Math.sign(accX) * G.wheelDelta;
            accX = 0;
          }
          next = { ...next, wheelAccum: accY, wheelAccumX: accX };
          if (notchX !== 0 || notchY !== 0) ctx.sendWheelXY(notchX, notchY);
        }
        store(next);
        return;
      }

      if (ts.length !== 1 || (s.lane !== 'control' && s.lane !== 'pending')) return;
      const t = ts[0];
      let next: GestureSession = { ...s };
      if (Math.hypot(t.clientX - s.startX, t.clientY - s.startY) > G.moveSlop && !s.moved) {
        next = { ...next, moved: true, lane: 'control' };
        clearLongPress();
      }
      if (s.mode === 'pointer') {
        ctx.applyPointerDelta(t.clientX - s.lastClientX, t.clientY - s.lastClientY);
        ctx.setIsActivePointerDrag(true);
        if (ctx.leftDragLock && !ctx.leftButtonHeld) ctx.sendMouseAtCursor('Left', true);
        next = { ...next, lastClientX: t.clientX, lastClientY: t.clientY };
        const h = typeof window !== 'undefined' ? window.innerHeight : 0;
        if (!ctx.bottomBarVisible && s.startY > h * G.bottomEdgeRatio && s.startY - t.clientY > G.bottomSwipeUp) {
          ctx.showBottomBar();
        }
        store(next);
        return;
      }
      const p = ctx.clientToFramePx(t.clientX, t.clientY);
      if (p) {
        ctx.sendMoveToFrame(p);
        if (next.longPressFired && next.moved && !next.directDragging) {
          ctx.clickScheduler.cancel();
          next = { ...next, directDragging: true };
          void ctx.getInputPipeline().dragBegin('Left', p);
        }
      }
      store({ ...next, lastClientX: t.clientX, lastClientY: t.clientY });
    },

    onTouchEnd(e) {
      e.preventDefault();
      if (hold === 'active') {
        endHold();
        ctx.captureScreenshot?.();
        return;
      }
      if (hold === 'pending') endHold();
      clearLongPress();
      const s = ctx.gestureRef.current;
      if (!ctx.inputEnabled || s.lane === 'idle') return;
      const rest = list(e.touches);

      if (rest.length === 1) {
        endDrags();
        const t = rest[0];
        store(session('control', { x: t.clientX, y: t.clientY }, 1, { suppressNextTap: true }));
        ctx.setIsActivePointerDrag(false);
        ctx.ensureCursorInitialized();
        return;
      }
      if (rest.length >= 2) {
        const base = pinchFrom(rest);
        store({ ...s, pinchBase: base, lastClientX: base.cx, lastClientY: base.cy });
        return;
      }

      ctx.setIsActivePointerDrag(false);
      const done = () => store({ ...IDLE_GESTURE });
      if (s.lane === 'view' || s.lane === 'wheel') return done();
      if (s.mode === 'pointer' && s.longPressFired) return done();

      // Several fingers lifted together end at their midpoint, as they started at it.
      const lifted = list(e.changedTouches);
      let end: Point = { x: s.lastClientX, y: s.lastClientY };
      if (lifted.length >= 2) end = mid(lifted[0], lifted[1]);
      else if (lifted.length === 1 && s.startFingers < 2) end = { x: lifted[0].clientX, y: lifted[0].clientY };
      const slop = s.mode === 'direct' ? G.tapSlopDirect : G.tapSlopPointer;
      const isTap =
        !s.suppressNextTap &&
        !s.longPressFired &&
        !s.moved &&
        !s.directDragging &&
        Math.hypot(end.x - s.startX, end.y - s.startY) <= slop &&
        clock().now() - s.startTime < G.tapMaxMs;

      if (s.mode === 'direct') {
        const startF = ctx.clientToFramePx(s.startX, s.startY);
        const endF = ctx.clientToFramePx(end.x, end.y);
        if (s.directDragging) {
          ctx.clickScheduler.cancel();
          void ctx.getInputPipeline().dragEnd('Left', endF ?? startF);
        } else if (s.longPressFired) {
          ctx.clickScheduler.cancel();
          const at = longPressPoint ?? startF ?? endF;
          if (at) {
            ctx.sendMouseClick('Right', at);
            ctx.hapticFeedback('medium');
          }
        } else if (isTap && (startF ?? endF)) {
          // Off the picture (the bands beside it) a tap points at nothing and clicks nothing.
          const kind = ctx.clickScheduler.tap('Left', startF ?? endF);
          ctx.hapticFeedback(kind === 'double' ? 'medium' : 'light');
        }
        return done();
      }

      if (isTap && s.startFingers === 1) {
        if (ctx.leftDragLock) {
          const held = ctx.leftButtonHeld;
          ctx.setLeftDragLock(false);
          if (held) ctx.sendMouseAtCursor('Left', false);
          ctx.hapticFeedback('light');
          ctx.clickScheduler.tap('Left');
        } else {
          const kind = ctx.clickScheduler.tap('Left');
          ctx.hapticFeedback(kind === 'double' ? 'medium' : 'light');
        }
      } else if (isTap && s.startFingers === 2) {
        ctx.clickScheduler.cancel();
        ctx.sendMouseClick('Right', null);
        ctx.hapticFeedback('light');
      } else if (isTap && s.startFingers >= 3) {
        if (ctx.doubleTapLockEnabled) {
          ctx.clickScheduler.cancel();
          const on = !ctx.leftDragLock;
          const held = ctx.leftButtonHeld;
          ctx.setLeftDragLock(on);
          if (!on && held) ctx.sendMouseAtCursor('Left', false);
          ctx.hapticFeedback(on ? 'medium' : 'light');
        }
      } else if (!isTap && ctx.leftButtonHeld && !ctx.leftDragLock) {
        ctx.sendMouseAtCursor('Left', false);
      }
      done();
    },

    onTouchCancel(e) {
      e.preventDefault();
      // Like a lift without a tap: nothing stays pressed.
      if (hold !== 'none') endHold();
      clearLongPress();
      const s = ctx.gestureRef.current;
      if (s.lane === 'idle') return;
      endDrags();
      ctx.setIsActivePointerDrag(false);
      store({ ...IDLE_GESTURE });
    },

    reset() {
      clearLongPress();
      endHold();
      generation++;
      store({ ...IDLE_GESTURE });
    },
  };
  return handlers;
}

// Touches on the picture to input: binds the gesture's lanes (gestureSession.ts) to the session.
// Pointer mode drives the cursor like a touchpad; direct mode puts it under the finger; a long
// press right-clicks. Two-finger moves, the lift's clicks and the screenshot hold have modules of
// their own.
import type { TouchMode } from '../shared/settings/settings';
import { type Clock, pageClock } from './clock';
import { gestureConstants as G } from './constants';
import type { Point } from './geometry';
import {
  fingersOf,
  type GestureSession,
  IDLE_GESTURE,
  type Lane,
  type PinchBase,
  pinchFrom as pinchOf,
  type Ref,
  touchList as list,
  type TouchEventLike,
  type TouchPoint,
} from './gestureSession';
import type { MouseButton } from './inputEvent';
import type { InputSender } from './inputSender';
import type { TapKind } from './clickScheduler';
import { directLift, liftOf, pointerLift } from './liftClick';
import { createScreenshotHold } from './screenshotHold';
import { twoFingerStep } from './twoFingerMove';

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

  gestureRef: Ref<GestureSession>;
  longPressTimerRef: Ref<number | null>;
  screenshotTimer: Ref<number | null>;
  screenshotStart: Ref<Point | null>;

  clearLongPressTimer(): void;
  /** The cursor in frame pixels, when there is one. */
  cursor?(): Point | null;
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

export function createTouchHandlers(ctx: TouchContext): TouchHandlers {
  const clock = (): Clock => ctx.clock ?? pageClock;
  let generation = 0;
  let ringFrame: number | null = null;
  let longPressPoint: Point | null = null;
  /** The frame point under a direct-mode finger when it landed: an edge pan may move the picture since. */
  let startPoint: Point | null = null;
  const hold = createScreenshotHold(ctx, clock);

  const store = (s: GestureSession): void => {
    ctx.gestureRef.current = s;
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

  const pinchFrom = (ts: TouchPoint[]): PinchBase => pinchOf(ts, ctx.zoomLevel, ctx.panOffset);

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
      const ts = fingersOf(e);
      if (!ctx.inputEnabled) {
        if (ts.length === 1) hold.start(ts[0]);
        else hold.end();
        return;
      }
      if (ts.length === 0) return;
      const s = ctx.gestureRef.current;
      if ((s.lane === 'control' || s.lane === 'pending') && ts.length >= 2) {
        clearLongPress();
        ctx.clickScheduler.cancel();
        endDrags();
        startPoint = null;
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
        startPoint = null;
        store(pendingFrom(ts, false));
        return;
      }
      const t = ts[0];
      store(session('control', { x: t.clientX, y: t.clientY }, 1));
      longPressPoint = null;
      startPoint = null;
      ctx.ensureCursorInitialized();
      if (ctx.touchMode === 'direct') {
        const p = ctx.clientToFramePx(t.clientX, t.clientY);
        startPoint = p;
        if (p) {
          ctx.setCursorToFrame(p);
          ctx.sendMoveToFrame(p, true);
        }
      }
      startLongPress({ x: t.clientX, y: t.clientY });
    },

    onTouchMove(e) {
      e.preventDefault();
      const ts = fingersOf(e);
      if (hold.move(ts[0]) || !ctx.inputEnabled) return;
      const s = ctx.gestureRef.current;
      if (s.lane === 'idle') return;

      if (ts.length >= 2 && s.pinchBase) {
        clearLongPress();
        const step = twoFingerStep({ ...s, pinchBase: s.pinchBase }, ts[0], ts[1]);
        if (step.view) ctx.updateViewportTransform(step.view.zoom, step.view.pan);
        if (step.wheel) ctx.sendWheelXY(step.wheel.x, step.wheel.y);
        store(step.next);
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
        // The drag lock presses where the cursor was put, before this motion moves it.
        if (ctx.leftDragLock && !ctx.leftButtonHeld) ctx.sendMouseAtCursor('Left', true);
        ctx.applyPointerDelta(t.clientX - s.lastClientX, t.clientY - s.lastClientY);
        ctx.setIsActivePointerDrag(true);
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
        if (next.longPressFired && next.moved && !next.directDragging) {
          // The button goes down where the finger was held, not where the slide has taken it:
          // on a small picture the move slop is many frame pixels, an icon's width.
          ctx.clickScheduler.cancel();
          next = { ...next, directDragging: true };
          void ctx.getInputPipeline().dragBegin('Left', longPressPoint ?? startPoint ?? p);
          ctx.sendMoveToFrame(p, true);
        } else {
          ctx.sendMoveToFrame(p);
        }
      }
      store({ ...next, lastClientX: t.clientX, lastClientY: t.clientY });
    },

    onTouchEnd(e) {
      e.preventDefault();
      if (hold.state === 'active') {
        hold.end();
        ctx.captureScreenshot?.();
        return;
      }
      if (hold.state === 'pending') hold.end();
      clearLongPress();
      const s = ctx.gestureRef.current;
      const rest = fingersOf(e);
      // Also with input locked or the gesture dropped: a drag begun before must not stay shown.
      if (rest.length === 0) ctx.setIsActivePointerDrag(false);
      if (!ctx.inputEnabled || s.lane === 'idle') return;

      if (rest.length === 1) {
        endDrags();
        const t = rest[0];
        startPoint = null;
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

      const done = () => store({ ...IDLE_GESTURE });
      if (s.lane === 'view' || s.lane === 'wheel') return done();
      if (s.mode === 'pointer' && s.longPressFired) return done();

      const { end, isTap } = liftOf(s, list(e.changedTouches), clock().now());
      if (s.mode === 'direct') directLift(ctx, s, end, isTap, { start: startPoint, longPress: longPressPoint });
      else pointerLift(ctx, s, isTap);
      done();
    },

    onTouchCancel(e) {
      e.preventDefault();
      // Like a lift without a tap: nothing stays pressed.
      if (hold.state !== 'none') hold.end();
      clearLongPress();
      const s = ctx.gestureRef.current;
      if (s.lane === 'idle') return;
      endDrags();
      ctx.setIsActivePointerDrag(false);
      store({ ...IDLE_GESTURE });
    },

    reset() {
      clearLongPress();
      hold.end();
      generation++;
      ctx.setIsActivePointerDrag(false);
      store({ ...IDLE_GESTURE });
    },
  };
  return handlers;
}

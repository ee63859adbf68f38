// The lift that ends a gesture of the control or pending lane: whether it was a tap, and what
// it does in each mode — a click, a right click, the end of a drag, a change of the drag lock.
import { gestureConstants as G } from './constants';
import type { Point } from './geometry';
import { type GestureSession, midpoint, type TouchPoint } from './gestureSession';
import type { TouchContext } from './touchGestures';

type LiftContext = Pick<
  TouchContext,
  | 'clickScheduler'
  | 'clientToFramePx'
  | 'getInputPipeline'
  | 'sendMouseClick'
  | 'sendMouseAtCursor'
  | 'hapticFeedback'
  | 'leftDragLock'
  | 'leftButtonHeld'
  | 'setLeftDragLock'
  | 'doubleTapLockEnabled'
  | 'cursor'
>;

/** Where the gesture ends and whether it was a tap. Several fingers lifted together end at their
 * midpoint, as they started at it. */
export function liftOf(s: GestureSession, lifted: TouchPoint[], now: number): { end: Point; isTap: boolean } {
  let end: Point = { x: s.lastClientX, y: s.lastClientY };
  if (lifted.length >= 2) end = midpoint(lifted[0], lifted[1]);
  else if (lifted.length === 1 && s.startFingers < 2) end = { x: lifted[0].clientX, y: lifted[0].clientY };
  const slop = s.mode === 'direct' ? G.tapSlopDirect : G.tapSlopPointer;
  const isTap =
    !s.suppressNextTap &&
    !s.longPressFired &&
    !s.moved &&
    !s.directDragging &&
    Math.hypot(end.x - s.startX, end.y - s.startY) <= slop &&
    now - s.startTime < G.tapMaxMs;
  return { end, isTap };
}

/**
 * Direct mode: the drag ends, a long press right-clicks where it fired, a tap clicks under the
 * finger. `at.start`: the frame point under the finger when it landed, `at.longPress`: where the
 * long press fired.
 */
export function directLift(
  ctx: LiftContext,
  s: GestureSession,
  end: Point,
  isTap: boolean,
  at: { start: Point | null; longPress: Point | null },
): void {
  const startF = at.start ?? ctx.clientToFramePx(s.startX, s.startY);
  const endF = ctx.clientToFramePx(end.x, end.y);
  if (s.directDragging) {
    ctx.clickScheduler.cancel();
    // Lifted off the picture: the button goes up where the pointer last was.
    void ctx.getInputPipeline().dragEnd('Left', endF);
  } else if (s.longPressFired) {
    ctx.clickScheduler.cancel();
    const p = at.longPress ?? startF ?? endF;
    if (p) {
      ctx.sendMouseClick('Right', p);
      ctx.hapticFeedback('medium');
    }
  } else if (isTap && (startF ?? endF)) {
    // Off the picture (the bands beside it) a tap points at nothing and clicks nothing.
    const kind = ctx.clickScheduler.tap('Left', startF ?? endF);
    ctx.hapticFeedback(kind === 'double' ? 'medium' : 'light');
  }
}

/**
 * Pointer mode: one finger clicks at the cursor (and ends a drag lock), two right-click, three
 * toggle the drag lock. A tap names the cursor, so that the second tap of a double clicks where
 * the first did though the finger's tremble moved the cursor a little meanwhile.
 */
export function pointerLift(ctx: LiftContext, s: GestureSession, isTap: boolean): void {
  if (isTap && s.startFingers === 1) {
    if (ctx.leftDragLock) {
      const held = ctx.leftButtonHeld;
      ctx.setLeftDragLock(false);
      if (held) ctx.sendMouseAtCursor('Left', false);
      ctx.hapticFeedback('light');
      ctx.clickScheduler.tap('Left', ctx.cursor?.() ?? null);
    } else {
      const kind = ctx.clickScheduler.tap('Left', ctx.cursor?.() ?? null);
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
}

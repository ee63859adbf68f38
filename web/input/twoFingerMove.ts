// Two fingers moving: a pending gesture becomes view (pinch, or a pan off the axes) or wheel (a
// pan along an axis); view moves the local transform, wheel sends a notch per step of travel. On a
// zoomed picture a sideways pan moves the picture, as the gesture guide says: sideways is where a
// zoomed picture overhangs on a phone held upright.
import { gestureConstants as G } from './constants';
import { type Point, ZOOMED } from './geometry';
import { type GestureSession, type Lane, midpoint, spread, type TouchPoint } from './gestureSession';

export interface TwoFingerStep {
  next: GestureSession;
  /** The view's new transform (lane view). */
  view?: { zoom: number; pan: Point };
  /** Wheel notches to send (lane wheel). */
  wheel?: { x: number; y: number };
}

/** One move of two fingers of a gesture that has a pinch base. */
export function twoFingerStep(s: GestureSession & { pinchBase: NonNullable<GestureSession['pinchBase']> }, a: TouchPoint, b: TouchPoint): TwoFingerStep {
  const base = s.pinchBase;
  const m = midpoint(a, b);
  const ratio = spread(a, b) / Math.max(base.dist, 1);
  const pan = { x: m.x - base.cx, y: m.y - base.cy };
  const travel = Math.hypot(pan.x, pan.y);
  let lane: Lane = s.lane;
  let moved = s.moved;
  if (lane === 'pending') {
    if (Math.abs(ratio - 1) >= G.pinchScale) {
      lane = 'view';
      moved = true;
    } else if (travel >= G.twoFingerPan) {
      const upright = Math.abs(pan.y) > Math.abs(pan.x) * G.wheelAxisRatio;
      const sideways = Math.abs(pan.x) > Math.abs(pan.y) * G.wheelAxisRatio && !(base.zoom > ZOOMED);
      lane = upright || sideways ? 'wheel' : 'view';
      moved = true;
    }
  }
  const next: GestureSession = { ...s, lane, moved, lastClientX: m.x, lastClientY: m.y };
  if (lane === 'view') return { next, view: { zoom: base.zoom * ratio, pan: { x: base.panX + pan.x, y: base.panY + pan.y } } };
  if (lane !== 'wheel') return { next };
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
  const wheeled = { ...next, wheelAccum: accY, wheelAccumX: accX };
  return notchX !== 0 || notchY !== 0 ? { next: wheeled, wheel: { x: notchX, y: notchY } } : { next: wheeled };
}

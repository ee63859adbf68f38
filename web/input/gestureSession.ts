// The state of one touch gesture: its lane (idle → control with one finger, or pending with
// several → view for local zoom and pan, or wheel for two-finger scroll) and where it started.
import type { TouchMode } from '../shared/settings/settings';
import type { Point } from './geometry';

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
  /** Every finger on the glass, wherever it landed. */
  touches: ArrayLike<TouchPoint>;
  /** The fingers that landed on the picture; the others hold a button or a stick. */
  targetTouches?: ArrayLike<TouchPoint>;
  changedTouches: ArrayLike<TouchPoint>;
  preventDefault(): void;
}

export const touchList = (l: ArrayLike<TouchPoint>): TouchPoint[] => Array.from(l);
/** The fingers of a gesture on the picture: a thumb on the mouse button or the gamepad is none of them. */
export const fingersOf = (e: TouchEventLike): TouchPoint[] => touchList(e.targetTouches ?? e.touches);
export const midpoint = (a: TouchPoint, b: TouchPoint): Point => ({ x: (a.clientX + b.clientX) / 2, y: (a.clientY + b.clientY) / 2 });
export const spread = (a: TouchPoint, b: TouchPoint): number => Math.max(1, Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY));

/** The base a two-finger gesture measures from: the fingers' spread and midpoint, the view's transform. */
export function pinchFrom(ts: TouchPoint[], zoom: number, pan: Point): PinchBase {
  const m = midpoint(ts[0], ts[1]);
  return { dist: spread(ts[0], ts[1]), cx: m.x, cy: m.y, zoom, panX: pan.x, panY: pan.y };
}

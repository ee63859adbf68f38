// Gesture, pointer and click constants. The touch lanes read the live gesture copy, which the
// session retunes (long press, double-click window, wheel step) while it runs.

export interface GestureConstants {
  /** Relative change of the two-finger distance that makes a pending gesture a view gesture. */
  pinchScale: number;
  /** Midpoint travel (px) that decides a pending two-finger gesture. */
  twoFingerPan: number;
  /** One axis must exceed the other by this factor for the gesture to become wheel. */
  wheelAxisRatio: number;
  /** One-finger travel (px) after which a touch counts as moved. */
  moveSlop: number;
  tapSlopDirect: number;
  tapSlopPointer: number;
  tapMaxMs: number;
  longPressMs: number;
  /** Finger travel (px) per wheel notch. */
  wheelStepPx: number;
  wheelDelta: number;
  doubleClickMs: number;
  doubleClickNearPx: number;
  /** A swipe starting below this fraction of the window height can reveal the bottom bar. */
  bottomEdgeRatio: number;
  bottomSwipeUp: number;
}

export const GESTURE_DEFAULTS: Readonly<GestureConstants> = Object.freeze({
  pinchScale: 0.055,
  twoFingerPan: 14,
  wheelAxisRatio: 1.15,
  moveSlop: 7,
  tapSlopDirect: 24,
  tapSlopPointer: 18,
  tapMaxMs: 380,
  longPressMs: 480,
  wheelStepPx: 10,
  wheelDelta: 120,
  doubleClickMs: 380,
  doubleClickNearPx: 28,
  bottomEdgeRatio: 0.88,
  bottomSwipeUp: 35,
});

/** The live copy; change it only through setGestureConstants. */
export const gestureConstants: GestureConstants = { ...GESTURE_DEFAULTS };

/** Merges the finite numbers of a partial record for known keys into the live copy. */
export function setGestureConstants(partial: Partial<GestureConstants>): void {
  for (const [k, v] of Object.entries(partial)) {
    if (k in GESTURE_DEFAULTS && typeof v === 'number' && Number.isFinite(v)) {
      (gestureConstants as unknown as Record<string, number>)[k] = v;
    }
  }
}

export function resetGestureConstants(): void {
  Object.assign(gestureConstants, GESTURE_DEFAULTS);
}

export const POINTER = Object.freeze({
  /** A move whose rounded position differs from the last sent one by less than this on both axes is not sent. */
  minFrameMovePx: 0.08,
  /** Initial minimum gap between two MouseMove events (ms). */
  moveThrottleMs: 5,
  /** 0: the local cursor overlay jumps to each new position. */
  visualSmooth: 0,
  edgePanMarginPx: 56,
  edgePanMaxStepPx: 18,
});

export interface ClickTiming {
  settleMs: number;
  clickHoldMs: number;
  minClickGapMs: number;
  doubleClickGapMs: number;
}

export const CLICK_TIMING_DEFAULTS: Readonly<ClickTiming> = Object.freeze({
  settleMs: 5,
  clickHoldMs: 16,
  minClickGapMs: 18,
  doubleClickGapMs: 40,
});

export const CLICK_TIMING_CLAMPS: Readonly<Record<keyof ClickTiming, readonly [number, number]>> = Object.freeze({
  settleMs: [0, 40],
  clickHoldMs: [8, 50],
  minClickGapMs: [0, 80],
  doubleClickGapMs: [20, 120],
});

export const MOVE_GAP_RANGE = Object.freeze([3, 24] as const);

/** Bytes waiting in the "ctrl" buffer above which pointer moves are dropped. */
export const CTRL_MOVE_BACKLOG_BYTES = 98_304;
/** One rate limit for the blocked line, the not-ready toast and the failure line (ms). */
export const INPUT_WARN_INTERVAL_MS = 4_000;

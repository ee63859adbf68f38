// The session's input state and operations: the cursor in frame pixels, moves and clicks at it,
// pointer-mode motion, the wheel, the local zoom and pan, and the touch mode.
import { ClickScheduler } from './clickScheduler';
import { type Clock, pageClock, sleep } from './clock';
import { gestureConstants, POINTER, setGestureConstants } from './constants';
import {
  acceleratePointer,
  type CanvasLike,
  centredFrame,
  clampPanIn,
  clampToFrame,
  clientToFrame,
  edgePanIn,
  type FrameGeometry,
  frameCentre,
  framePxPerScreenPx,
  frameToClient,
  getFrameGeometry,
  type Point,
  type Rect,
  roundToFrame,
  type Size,
  type ZoomFrame,
  ZOOMED,
} from './geometry';
import type { MouseButton } from './inputEvent';
import { InputSender } from './inputSender';
import { readText, writeText } from '../shared/lib/storage';
import { type TouchMode } from '../shared/settings/settings';
import { readTouchSettings, wheelBaseStep } from './touchSettings';
import { tuningForRtt, wheelStepForRtt } from './rttTuning';

export const LEFT_DRAG_LOCK_KEY = 'dravik/leftDragLock';
export const TOUCH_MODE_KEY = 'dravik/touchMode';
export const COMPACT_CONTROLS_KEY = 'dravik/compactControls';
const DOUBLE_CLICK_KEY = 'dravik/doubleClickMs';
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;

export type Haptic = 'light' | 'medium' | 'strong';
const HAPTIC_MS: Record<string, number> = { light: 8, medium: 18 };

export interface SessionInputView {
  cursor: Point | null;
  leftHeld: boolean;
  leftDragLock: boolean;
  rightClickMode: boolean;
  zoom: number;
  pan: Point;
  touchMode: TouchMode;
  /** A two-finger gesture drives the transform: no easing. */
  gestureActive: boolean;
}

/** Screen-side effects of a touch-mode change; all optional. */
export interface TouchModeHooks {
  resetGesture?(): void;
  closeOpsPanel?(): void;
  setShowMouseButtons?(on: boolean): void;
  showBottomBar?(): void;
  hideGestureHint?(): void;
  /** The screen's compact-controls flag goes up (it is stored as well). */
  setCompactControls?(): void;
}

export interface SessionInputDeps {
  /** The sender's exit: sendInputEvent. */
  send: ConstructorParameters<typeof InputSender>[0];
  /** The main video canvas; its pixel size is the remote frame size. */
  getCanvas(): CanvasLike | null;
  /** The picture area on screen (the viewport of the zoom), else the window. */
  getArea?(): Rect | null;
  /** The displayed picture size before zoom. */
  getStage?(): Size | null;
  /** The zoom as laid out (viewport, picture, origin); else the picture centred in the area. */
  getZoomFrame?(): ZoomFrame | null;
  /** The source size that the video sink reports. */
  getSourceSize?(): Size | null;
  clock?: Clock;
  vibrate?(ms: number): void;
  log?(...args: unknown[]): void;
  hooks?: TouchModeHooks;
}

/** The stored double-click window, 380 ms when absent or unreadable. */
function storedDoubleClickMs(): number {
  const v = readText(DOUBLE_CLICK_KEY);
  const n = Number(v);
  return v != null && v.trim() !== '' && Number.isFinite(n) ? n : 380;
}

function windowArea(): Rect {
  const w = typeof window !== 'undefined' ? window.innerWidth : 0;
  const h = typeof window !== 'undefined' ? window.innerHeight : 0;
  return { left: 0, top: 0, width: w, height: h };
}

export class SessionInput {
  readonly sender: InputSender;
  readonly clicks: ClickScheduler;
  private readonly clock: Clock;
  private readonly listeners = new Set<() => void>();
  private readonly gestureResets = new Set<() => void>();
  private view: SessionInputView;
  private lastSent: { point: Point; at: number } | null = null;
  private lastMotionAt: number | null = null;
  /** Finger travel too small to count yet: it adds to the next motion, so a slow crawl still moves. */
  private pendingTravel: Point = { x: 0, y: 0 };
  private settings = readTouchSettings();
  private wheelBase = wheelBaseStep(this.settings.wheelSensitivity);
  private wheelFactor = 1;
  private rtt = 0;

  constructor(private readonly deps: SessionInputDeps) {
    this.clock = deps.clock ?? pageClock;
    this.sender = new InputSender(deps.send, this.clock);
    this.clicks = new ClickScheduler(
      (b, p, n) => this.sendMouseClick(b, p, n),
      () => storedDoubleClickMs(),
      // Near on the glass: two taps of a thumb on a small picture are many frame pixels apart.
      () => gestureConstants.doubleClickNearPx * framePxPerScreenPx(this.geometry()),
      this.clock,
    );
    this.view = {
      cursor: null,
      leftHeld: false,
      leftDragLock: readText(LEFT_DRAG_LOCK_KEY) === 'true',
      rightClickMode: false,
      zoom: 1,
      pan: { x: 0, y: 0 },
      touchMode: this.settings.touchMode,
      gestureActive: false,
    };
  }

  // --- observation, for the React binding

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getView = (): SessionInputView => this.view;

  /** The touch layer's reset of the gesture in progress; a touch-mode change calls it. */
  onGestureReset = (fn: () => void): (() => void) => {
    this.gestureResets.add(fn);
    return () => this.gestureResets.delete(fn);
  };

  private update(patch: Partial<SessionInputView>): void {
    this.view = { ...this.view, ...patch };
    for (const fn of this.listeners) fn();
  }

  // --- geometry

  geometry(): FrameGeometry | null {
    return getFrameGeometry(this.deps.getCanvas());
  }

  clientToFramePx(cx: number, cy: number): Point | null {
    return clientToFrame(cx, cy, this.geometry());
  }

  ensureCursorInitialized(): void {
    const g = this.geometry();
    if (g && !this.view.cursor) this.update({ cursor: frameCentre(g) });
  }

  setCursorToFrame(p: Point | null): void {
    this.update({ cursor: p });
  }

  /** A display switch: the cursor and the last sent move start over. */
  resetCursor(): void {
    this.lastSent = null;
    this.update({ cursor: null });
  }

  // --- pointer

  sendMoveToFrame(p: Point, force = false): void {
    const g = this.geometry();
    if (!g) return;
    const q = clampToFrame(p, g);
    const r = roundToFrame(q, g);
    const last = this.lastSent?.point;
    this.update({ cursor: q });
    // The cursor keeps its fraction, so that slow moves add up; only an unchanged position is not sent.
    if (
      !force &&
      last &&
      Math.abs(r.x - last.x) < POINTER.minFrameMovePx &&
      Math.abs(r.y - last.y) < POINTER.minFrameMovePx
    ) {
      return;
    }
    this.lastSent = { point: r, at: this.clock.now() };
    void this.sender.moveTo(r);
    if (this.view.touchMode === 'direct' && this.view.zoom > ZOOMED) this.edgePan(q);
  }

  sendMouseClick(b: MouseButton, p: Point | null = null, count = 1): void {
    this.ensureCursorInitialized();
    const g = this.geometry();
    let pos: Point | null = p ?? this.view.cursor ?? (g ? frameCentre(g) : null);
    if (!pos) {
      const src = this.deps.getSourceSize?.();
      if (src && src.width > 0 && src.height > 0) pos = { x: Math.floor(src.width / 2), y: Math.floor(src.height / 2) };
    }
    if (!pos) {
      this.log('[INPT] click skipped: no cursor position');
      return;
    }
    if (g) pos = clampToFrame(pos, g);
    const r = roundToFrame(pos, g);
    this.lastSent = { point: r, at: this.clock.now() };
    // The click first: the cursor's redraw and the log line then run inside its settle pause.
    void this.sender.click(b, r, count);
    this.update({ cursor: pos });
    this.log('[INPT] click', b, r.x, r.y, count);
  }

  sendMouseAtCursor(b: MouseButton, down: boolean): void {
    if (b === 'Left') this.update({ leftHeld: down });
    const c = this.view.cursor;
    if (down) {
      void this.sender.dragBegin(b, c);
      this.hapticFeedback('medium');
    } else {
      void this.sender.dragEnd(b, c);
    }
  }

  async sendMiddleClick(): Promise<void> {
    const c = this.view.cursor;
    if (c) void this.sender.moveTo(roundToFrame(c, this.geometry()));
    void this.sender.button('Middle', true);
    await sleep(this.clock, 40);
    await this.sender.button('Middle', false);
    this.hapticFeedback('light');
  }

  applyPointerDelta(dx: number, dy: number): void {
    const g = this.geometry();
    if (!g) return;
    this.ensureCursorInitialized();
    const c = this.view.cursor ?? frameCentre(g);
    const travel = { x: this.pendingTravel.x + dx, y: this.pendingTravel.y + dy };
    const { delta, lastMotionAt } = acceleratePointer(
      travel.x,
      travel.y,
      {
        sensitivity: this.settings.pointerSensitivity,
        smart: this.settings.smartMouse,
        cursor: c,
        lastMotionAt: this.lastMotionAt,
        now: this.clock.now(),
      },
      g,
    );
    this.lastMotionAt = lastMotionAt;
    this.pendingTravel = delta ? { x: 0, y: 0 } : travel;
    if (!delta) return;
    const next = clampToFrame({ x: c.x + delta.x, y: c.y + delta.y }, g);
    this.sendMoveToFrame(next);
    this.edgePan(next);
  }

  // --- wheel

  sendWheelXY(x: number, y: number): void {
    const f = this.settings.wheelSensitivity * this.wheelFactor;
    const dx = Math.round(x * f);
    const dy = Math.round(y * f);
    if (dx === 0 && dy === 0) return;
    const c = this.view.cursor;
    if (c) void this.sender.moveTo(roundToFrame(c, this.geometry()));
    void this.sender.wheel(dx, dy);
  }

  sendWheel(amount: number): void {
    this.sendWheelXY(0, amount);
  }

  // --- zoom and pan (local only)

  private area(): Rect {
    return this.deps.getArea?.() ?? windowArea();
  }

  private stage(area: Rect): Size {
    const s = this.deps.getStage?.();
    return s && s.width > 0 && s.height > 0 ? s : { width: area.width, height: area.height };
  }

  private zoomFrame(): ZoomFrame {
    const f = this.deps.getZoomFrame?.();
    if (f) return f;
    const area = this.area();
    return centredFrame(area, this.stage(area));
  }

  updateViewportTransform(zoom: number, pan: Point): void {
    const z = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number.isFinite(zoom) ? zoom : 1));
    const p = z <= 1.01 ? { x: 0, y: 0 } : clampPanIn(pan, z, this.zoomFrame());
    this.update({ zoom: z, pan: p });
  }

  zoomBy(step: number): void {
    this.updateViewportTransform(this.view.zoom + step, this.view.pan);
  }

  resetZoom(): void {
    this.updateViewportTransform(1, { x: 0, y: 0 });
  }

  setGestureActive(on: boolean): void {
    if (this.view.gestureActive !== on) this.update({ gestureActive: on });
  }

  private edgePan(cursor: Point): void {
    if (!(this.view.zoom > ZOOMED)) return;
    const g = this.geometry();
    if (!g) return;
    const next = edgePanIn(frameToClient(cursor.x, cursor.y, g), this.zoomFrame(), this.view.pan, this.view.zoom);
    if (next) this.update({ pan: next });
  }

  // --- modes and locks

  setLeftDragLock(on: boolean): void {
    writeText(LEFT_DRAG_LOCK_KEY, on ? 'true' : 'false');
    this.update({ leftDragLock: on });
  }

  setLeftHeld(on: boolean): void {
    this.update({ leftHeld: on });
  }

  setRightClickMode(on: boolean): void {
    this.update({ rightClickMode: on });
  }

  /**
   * "ctrl" went away, input was locked or the page hidden: every button held here is released
   * (the exit sends what it can and keeps the rest for when "ctrl" is back).
   */
  dropHeld(): void {
    void this.sender.releaseAll();
    if (this.view.leftHeld) this.update({ leftHeld: false });
  }

  setTouchMode(mode: TouchMode): void {
    const h = this.deps.hooks ?? {};
    h.resetGesture?.();
    for (const fn of this.gestureResets) fn();
    this.clicks.cancel();
    void this.sender.releaseAll();
    this.update({ leftHeld: false, touchMode: mode });
    if (mode === 'direct') this.setLeftDragLock(false);
    writeText(TOUCH_MODE_KEY, mode);
    h.hideGestureHint?.();
    writeText(COMPACT_CONTROLS_KEY, 'true');
    h.setCompactControls?.();
    h.showBottomBar?.();
    if (mode === 'pointer') {
      h.closeOpsPanel?.();
      h.setShowMouseButtons?.(true);
      this.ensureCursorInitialized();
    } else {
      h.setShowMouseButtons?.(false);
    }
  }

  hapticFeedback(strength: Haptic | string = 'light'): void {
    const ms = HAPTIC_MS[strength] ?? 35;
    if (this.deps.vibrate) {
      this.deps.vibrate(ms);
      return;
    }
    try {
      if (typeof navigator !== 'undefined' && typeof navigator.vibrate === 'function') navigator.vibrate(ms);
    } catch {
      // no vibration on this platform
    }
  }

  // --- settings and link tuning

  /** Reads the touch settings again (ready, first picture, a new round-trip time). */
  applySettings(): void {
    this.settings = readTouchSettings();
    this.wheelBase = wheelBaseStep(this.settings.wheelSensitivity);
    setGestureConstants({
      longPressMs: this.settings.longPressMs,
      doubleClickMs: this.settings.doubleClickMs,
      wheelStepPx: wheelStepForRtt(this.rtt, this.wheelBase),
    });
  }

  /** The link statistics' round-trip time (ms, 0 unknown): move gap, click timing, wheel factor and step. */
  applyRtt(rtt: number): void {
    this.rtt = Number.isFinite(rtt) && rtt > 0 ? rtt : 0;
    const t = tuningForRtt(this.rtt, this.wheelBase);
    this.sender.setMinMoveGapMs(t.moveGapMs);
    this.sender.setTiming(t.clickTiming);
    this.wheelFactor = t.wheelFactor;
    setGestureConstants({ wheelStepPx: t.wheelStepPx });
  }

  getWheelFactor(): number {
    return this.wheelFactor;
  }

  touchSettings() {
    return this.settings;
  }

  private log(...args: unknown[]): void {
    (this.deps.log ?? ((...a: unknown[]) => console.log(...a)))(...args);
  }
}

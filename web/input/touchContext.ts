// The touch handlers' context, filled from the session's input state and the screen. Values are
// getters, so a handler always reads the state of the moment, not that of the last render.
import type { Clock } from './clock';
import type { Point } from './geometry';
import type { SessionInput } from './sessionInput';
import { IDLE_GESTURE, type GestureSession } from './gestureSession';
import { createTouchHandlers, type TouchContext, type TouchHandlers } from './touchGestures';

/** What the screen lends the touch layer. */
export interface TouchScreen {
  inputEnabled(): boolean;
  audioEnabled(): boolean;
  audio(): { resume?(): unknown } | null | undefined;
  bottomBarVisible(): boolean;
  /** True in portrait: the bottom bar stays. */
  keepBottomBarVisible(): boolean;
  showGestureHint(): boolean;
  setBottomBarVisible(on: boolean): void;
  setShowGestureHint(on: boolean): void;
  showBottomBar(): void;
  showToast(text: string): void;
  setErr?(text: string | null): void;
  captureScreenshot?(): void;
}

/** The touch layer's own drawing state: the long-press ring, the drag indicator, the screenshot crosshair. */
export interface TouchLayerUi {
  setLongPressProgress(p: number): void;
  setLongPressScreen(p: Point | null): void;
  setIsActivePointerDrag(on: boolean): void;
  setScreenshotPos(p: Point | null): void;
  setScreenshotActive(on: boolean): void;
  screenshotActive(): boolean;
}

export function createSessionTouchContext(
  si: SessionInput,
  screen: TouchScreen,
  ui: TouchLayerUi,
  clock?: Clock,
): TouchContext {
  const ref = <T>(v: T) => ({ current: v });
  const gestureRef = ref<GestureSession>({ ...IDLE_GESTURE });
  const longPressTimerRef = ref<number | null>(null);
  return {
    get touchMode() {
      return si.getView().touchMode;
    },
    get inputEnabled() {
      return screen.inputEnabled();
    },
    get audioEnabled() {
      return screen.audioEnabled();
    },
    get zoomLevel() {
      return si.getView().zoom;
    },
    get panOffset() {
      return si.getView().pan;
    },
    get leftDragLock() {
      return si.getView().leftDragLock;
    },
    get leftButtonHeld() {
      return si.getView().leftHeld;
    },
    get doubleTapLockEnabled() {
      return si.touchSettings().doubleTapLock;
    },
    get bottomBarVisible() {
      return screen.bottomBarVisible();
    },
    get keepBottomBarVisible() {
      return screen.keepBottomBarVisible();
    },
    get showGestureHint() {
      return screen.showGestureHint();
    },
    get screenshotActive() {
      return ui.screenshotActive();
    },
    clickScheduler: si.clicks,
    audioRef: {
      get current() {
        return screen.audio();
      },
    },
    gestureRef,
    longPressTimerRef,
    screenshotTimer: ref(null),
    screenshotStart: ref(null),
    clearLongPressTimer: () => {
      if (longPressTimerRef.current != null) (clock ?? globalThis).clearTimeout(longPressTimerRef.current);
      longPressTimerRef.current = null;
    },
    cursor: () => si.getView().cursor,
    ensureCursorInitialized: () => si.ensureCursorInitialized(),
    clientToFramePx: (x, y) => si.clientToFramePx(x, y),
    setCursorToFrame: (p) => si.setCursorToFrame(p),
    sendMoveToFrame: (p, force) => si.sendMoveToFrame(p, force),
    sendMouseClick: (b, p, n) => si.sendMouseClick(b, p ?? null, n),
    sendMouseAtCursor: (b, down) => si.sendMouseAtCursor(b, down),
    applyPointerDelta: (dx, dy) => si.applyPointerDelta(dx, dy),
    sendWheelXY: (x, y) => si.sendWheelXY(x, y),
    updateViewportTransform: (z, pan) => si.updateViewportTransform(z, pan),
    getInputPipeline: () => si.sender,
    showBottomBar: () => screen.showBottomBar(),
    hapticFeedback: (s) => si.hapticFeedback(s),
    showToast: (t) => screen.showToast(t),
    setErr: (t) => screen.setErr?.(t),
    setLongPressProgress: (p) => ui.setLongPressProgress(p),
    setLongPressScreen: (p) => ui.setLongPressScreen(p),
    setIsActivePointerDrag: (on) => ui.setIsActivePointerDrag(on),
    setLeftDragLock: (on) => si.setLeftDragLock(on),
    setBottomBarVisible: (on) => screen.setBottomBarVisible(on),
    setShowGestureHint: (on) => screen.setShowGestureHint(on),
    setScreenshotPos: (p) => ui.setScreenshotPos(p),
    setScreenshotActive: (on) => ui.setScreenshotActive(on),
    captureScreenshot: () => screen.captureScreenshot?.(),
    setGestureActive: (on) => si.setGestureActive(on),
    clock,
  };
}

/**
 * The touch layer's handlers over a session's input. While attached, a touch-mode change drops the
 * gesture in progress; detaching drops it too.
 */
export function createSessionTouchHandlers(
  si: SessionInput,
  screen: TouchScreen,
  ui: TouchLayerUi,
  clock?: Clock,
): { ctx: TouchContext; handlers: TouchHandlers; attach(): () => void } {
  const ctx = createSessionTouchContext(si, screen, ui, clock);
  const handlers = createTouchHandlers(ctx);
  return {
    ctx,
    handlers,
    attach: () => {
      const off = si.onGestureReset(() => handlers.reset());
      return () => {
        off();
        handlers.reset();
      };
    },
  };
}

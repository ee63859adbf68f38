// A session's input with a 1920×1080 picture drawn 1:1 at the window's origin (or the frame and
// drawn size given), zoomed and panned about its centre as the screen draws it; real pipeline and
// recogniser over vitest's fake timers; touch steps in, InputEvents out.
import { vi } from 'vitest';
import { type InputEvent, serializeInputEvent } from '../inputEvent';
import { SessionInput } from '../sessionInput';
import { createSessionTouchHandlers, type TouchScreen } from '../touchContext';
import type { TouchPoint } from '../gestureSession';
import { fakeTimerClock } from './fakeClock';
import type { Point } from '../geometry';

/** `elsewhere`: fingers on the glass outside the picture's layer (a held mouse button, a stick). */
export type Step =
  | { start: Point[]; elsewhere?: Point[] }
  | { move: Point[]; elsewhere?: Point[] }
  /** Fingers left on the screen, then the ones lifted. */
  | { end: Point[]; lifted?: Point[]; elsewhere?: Point[] }
  | { wait: number };

/** One event as short text: "M x,y", "D Left", "U Left", "W dx,dy", "K+ code", "K- code", "T text", "R dx,dy". */
export function short(e: InputEvent): string {
  if ('MouseMove' in e) return `M ${e.MouseMove.x},${e.MouseMove.y}`;
  if ('MouseMoveRel' in e) return `R ${e.MouseMoveRel.dx},${e.MouseMoveRel.dy}`;
  if ('MouseDown' in e) return `D ${e.MouseDown.button}`;
  if ('MouseUp' in e) return `U ${e.MouseUp.button}`;
  if ('Wheel' in e) return `W ${e.Wheel.dx},${e.Wheel.dy}`;
  if ('KeyDownCode' in e) return `K+ ${e.KeyDownCode.code}`;
  if ('KeyUpCode' in e) return `K- ${e.KeyUpCode.code}`;
  return `T ${e.TextInput.text}`;
}

export interface RigPicture {
  /** The remote frame size. */
  frameW: number;
  frameH: number;
  /** The picture drawn on the screen, at the window's origin. */
  width: number;
  height: number;
}

export function touchRig(opts: { inputEnabled?: boolean; picture?: RigPicture } = {}) {
  const events: InputEvent[] = [];
  const pic = opts.picture ?? { frameW: 1920, frameH: 1080, width: 1920, height: 1080 };
  const canvas = {
    width: pic.frameW,
    height: pic.frameH,
    getBoundingClientRect: () => {
      const { zoom, pan } = si.getView();
      const width = pic.width * zoom;
      const height = pic.height * zoom;
      return { left: pic.width / 2 + pan.x - width / 2, top: pic.height / 2 + pan.y - height / 2, width, height };
    },
  };
  const si = new SessionInput({
    send: (e) => {
      events.push(e);
      // the JSON must always be writable
      serializeInputEvent(e);
    },
    getCanvas: () => canvas,
    getArea: () => ({ left: 0, top: 0, width: pic.width, height: pic.height }),
    clock: fakeTimerClock,
    vibrate: () => {},
    log: () => {},
  });
  const screenState = { inputEnabled: opts.inputEnabled ?? true, bottomBar: true };
  const ui = {
    ring: 0,
    ringAt: null as Point | null,
    drag: false,
    shotAt: null as Point | null,
    shotActive: false,
    captures: 0,
  };
  const screen: TouchScreen = {
    inputEnabled: () => screenState.inputEnabled,
    audioEnabled: () => false,
    audio: () => null,
    bottomBarVisible: () => screenState.bottomBar,
    keepBottomBarVisible: () => true,
    showGestureHint: () => false,
    setBottomBarVisible: (on) => (screenState.bottomBar = on),
    setShowGestureHint: () => {},
    showBottomBar: () => (screenState.bottomBar = true),
    showToast: () => {},
    captureScreenshot: () => ui.captures++,
  };
  const touch = createSessionTouchHandlers(
    si,
    screen,
    {
      setLongPressProgress: (p) => (ui.ring = p),
      setLongPressScreen: (p) => (ui.ringAt = p),
      setIsActivePointerDrag: (on) => (ui.drag = on),
      setScreenshotPos: (p) => (ui.shotAt = p),
      setScreenshotActive: (on) => (ui.shotActive = on),
      screenshotActive: () => ui.shotActive,
    },
    fakeTimerClock,
  );
  const { ctx, handlers: h } = touch;
  touch.attach();
  const pts = (ps: Point[], first = 0): TouchPoint[] => ps.map((p, i) => ({ identifier: first + i, clientX: p.x, clientY: p.y }));
  const ev = (target: Point[], changed: Point[] = [], elsewhere: Point[] = []) => ({
    touches: [...pts(elsewhere, 100), ...pts(target)],
    targetTouches: pts(target),
    changedTouches: pts(changed),
    preventDefault: () => {},
  });

  async function run(steps: Step[]): Promise<void> {
    for (const s of steps) {
      if ('start' in s) h.onTouchStart(ev(s.start, s.start, s.elsewhere));
      else if ('move' in s) h.onTouchMove(ev(s.move, s.move, s.elsewhere));
      else if ('end' in s) h.onTouchEnd(ev(s.end, s.lifted ?? [], s.elsewhere));
      else await vi.advanceTimersByTimeAsync(s.wait);
      await vi.advanceTimersByTimeAsync(0);
    }
    await vi.advanceTimersByTimeAsync(200);
  }

  /** The events as short texts, repeated identical moves folded into one. */
  const sent = (): string[] => {
    const out: string[] = [];
    for (const e of events.map(short)) if (!(e.startsWith('M ') && out[out.length - 1] === e)) out.push(e);
    return out;
  };

  return { si, ctx, h, ui, screen, screenState, events, run, sent };
}

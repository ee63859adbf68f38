// The layer over the whole picture that takes touches (and, on a desktop window, the mouse as one
// finger and its wheel) and hands them to the gesture recogniser.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { Point } from '../geometry';
import type { SessionInput } from '../sessionInput';
import { createSessionTouchHandlers, type TouchScreen } from '../touchContext';
import type { TouchEventLike, TouchPoint } from '../gestureSession';
import { gestureConstants } from '../constants';
import { WheelNotches } from '../wheelNotches';
import { LongPressRing, ScreenshotCrosshair } from './LongPressRing';
import { zOf } from '../../session/layers';

export interface TouchLayerProps {
  si: SessionInput;
  screen: TouchScreen;
  onActivePointerDrag?(on: boolean): void;
  /** Takes the layer's element: the picture area the zoom pans within. */
  areaRef?: { current: HTMLElement | null };
}

function touchEvent(e: TouchEvent): TouchEventLike {
  return {
    touches: e.touches,
    targetTouches: e.targetTouches,
    changedTouches: e.changedTouches,
    preventDefault: () => e.cancelable && e.preventDefault(),
  };
}

export function TouchLayer({ si, screen, onActivePointerDrag, areaRef }: TouchLayerProps) {
  const el = useRef<HTMLDivElement>(null);
  const [ring, setRing] = useState<{ at: Point | null; progress: number }>({ at: null, progress: 0 });
  const [shot, setShot] = useState<{ at: Point | null; active: boolean }>({ at: null, active: false });
  const latest = useRef({ screen, onActivePointerDrag });
  latest.current = { screen, onActivePointerDrag };
  const shotActive = useRef(false);

  const touch = useMemo(() => {
    const screenProxy: TouchScreen = new Proxy({} as TouchScreen, {
      get: (_t, k: keyof TouchScreen) => latest.current.screen[k],
    });
    return createSessionTouchHandlers(si, screenProxy, {
      setLongPressProgress: (progress) => setRing((r) => (r.progress === progress ? r : { ...r, progress })),
      setLongPressScreen: (at) => setRing((r) => ({ ...r, at })),
      setIsActivePointerDrag: (on) => latest.current.onActivePointerDrag?.(on),
      setScreenshotPos: (at) => setShot((s) => ({ ...s, at })),
      setScreenshotActive: (active) => {
        shotActive.current = active;
        setShot((s) => ({ ...s, active }));
      },
      screenshotActive: () => shotActive.current,
    });
  }, [si]);
  const { handlers } = touch;

  useEffect(() => {
    const node = el.current;
    if (!node) return;
    if (areaRef) areaRef.current = node;
    const detach = touch.attach();
    const opts = { passive: false } as const;
    const start = (e: TouchEvent) => handlers.onTouchStart(touchEvent(e));
    const move = (e: TouchEvent) => handlers.onTouchMove(touchEvent(e));
    const end = (e: TouchEvent) => handlers.onTouchEnd(touchEvent(e));
    const cancel = (e: TouchEvent) => handlers.onTouchCancel(touchEvent(e));
    node.addEventListener('touchstart', start, opts);
    node.addEventListener('touchmove', move, opts);
    node.addEventListener('touchend', end, opts);
    node.addEventListener('touchcancel', cancel, opts);

    // The desktop window has a mouse: its left button is one finger.
    let mouseDown = false;
    const asTouch = (e: PointerEvent, down: boolean): TouchEventLike => {
      const p: TouchPoint = { identifier: -1, clientX: e.clientX, clientY: e.clientY };
      return { touches: down ? [p] : [], changedTouches: [p], preventDefault: () => e.preventDefault() };
    };
    const pdown = (e: PointerEvent) => {
      if (e.pointerType !== 'mouse' || e.button !== 0) return;
      mouseDown = true;
      node.setPointerCapture?.(e.pointerId);
      handlers.onTouchStart(asTouch(e, true));
    };
    const pmove = (e: PointerEvent) => {
      if (e.pointerType === 'mouse' && mouseDown) handlers.onTouchMove(asTouch(e, true));
    };
    const pup = (e: PointerEvent) => {
      if (e.pointerType !== 'mouse' || !mouseDown) return;
      mouseDown = false;
      handlers.onTouchEnd(asTouch(e, false));
    };
    const notches = new WheelNotches();
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      if (!latest.current.screen.inputEnabled()) return;
      const n = notches.add(e.deltaX, e.deltaY, e.deltaMode);
      const d = gestureConstants.wheelDelta;
      if (n.x || n.y) si.sendWheelXY(n.x * d, n.y * d);
    };
    const menu = (e: Event) => e.preventDefault();
    node.addEventListener('pointerdown', pdown);
    node.addEventListener('pointermove', pmove);
    node.addEventListener('pointerup', pup);
    const pcancel = (e: PointerEvent) => {
      if (e.pointerType !== 'mouse' || !mouseDown) return;
      mouseDown = false;
      handlers.onTouchCancel(asTouch(e, false));
    };
    node.addEventListener('pointercancel', pcancel);
    node.addEventListener('wheel', wheel, opts);
    node.addEventListener('contextmenu', menu);
    return () => {
      node.removeEventListener('touchstart', start);
      node.removeEventListener('touchmove', move);
      node.removeEventListener('touchend', end);
      node.removeEventListener('touchcancel', cancel);
      node.removeEventListener('pointerdown', pdown);
      node.removeEventListener('pointermove', pmove);
      node.removeEventListener('pointerup', pup);
      node.removeEventListener('pointercancel', pcancel);
      node.removeEventListener('wheel', wheel);
      node.removeEventListener('contextmenu', menu);
      if (areaRef?.current === node) areaRef.current = null;
      detach();
    };
  }, [touch, handlers, si, areaRef]);

  return (
    <>
      <div
        ref={el}
        className="absolute inset-0 select-none"
        style={{ zIndex: zOf('touch'), touchAction: 'none', WebkitTouchCallout: 'none' } as React.CSSProperties}
        data-testid="touch-layer"
      />
      {ring.at ? <LongPressRing x={ring.at.x} y={ring.at.y} progress={ring.progress} /> : null}
      {shot.active && shot.at ? (
        <>
          <div className="pointer-events-none fixed inset-0 bg-black/30" style={{ zIndex: zOf('onPicture') }} />
          <ScreenshotCrosshair x={shot.at.x} y={shot.at.y} />
          <div style={{ zIndex: zOf('onPicture') }} className="pointer-events-none fixed left-1/2 top-16 -translate-x-1/2 rounded-full bg-black/70 px-3 py-1 text-[12px] text-white">
            松手截图 · 移动取消
          </div>
        </>
      ) : null}
    </>
  );
}

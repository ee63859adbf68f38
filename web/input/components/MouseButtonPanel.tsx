// On-screen mouse: left and right buttons at the bottom, scroll arrows and the middle button at the right edge.
import { useEffect, useRef } from 'react';
import { zOf } from '../../session/layers';

export const LEFT_DRAG_DELAY_MS = 280;
export const SCROLL_REPEAT_MS = 48;

export interface MouseButtonPanelProps {
  visible: boolean;
  onLeftDown(): void;
  onLeftUp(): void;
  onLeftClick?(): void;
  onDoubleClick?(): void;
  onRightClick(): void;
  onMiddleClick?(): void;
  onScroll(amount: number): void;
  leftHeld: boolean;
  leftDragLock: boolean;
  bottomOffset?: number;
  rightInset?: number;
  landscape?: boolean;
  rightClickMode?: boolean;
  /** Layout metrics: button size, gap, wheel strip sizes. */
  metrics?: { mouseBtn: number; mouseBtnGap: number; wheelW: number; wheelSegH: number; wheelMidH: number; wheelRightPad: number };
}

const DEFAULT_METRICS = { mouseBtn: 40, mouseBtnGap: 20, wheelW: 32, wheelSegH: 28, wheelMidH: 30, wheelRightPad: 12 };

export function MouseButtonPanel(p: MouseButtonPanelProps) {
  const dragTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const dragging = useRef(false);
  const repeat = useRef<ReturnType<typeof setInterval> | null>(null);
  const m = p.metrics ?? DEFAULT_METRICS;

  const stopDragTimer = () => {
    if (dragTimer.current) clearTimeout(dragTimer.current);
    dragTimer.current = null;
  };
  const stopRepeat = () => {
    if (repeat.current) clearInterval(repeat.current);
    repeat.current = null;
  };
  useEffect(
    () => () => {
      stopDragTimer();
      stopRepeat();
    },
    [],
  );
  // Hidden under a held finger, the buttons never see its release: stop as on a cancel.
  const { visible, onLeftUp } = p;
  useEffect(() => {
    if (visible) return;
    stopDragTimer();
    stopRepeat();
    if (dragging.current) {
      dragging.current = false;
      onLeftUp();
    }
  }, [visible, onLeftUp]);
  if (!p.visible) return null;

  const leftDown = (e: React.PointerEvent) => {
    e.preventDefault();
    if (p.rightClickMode) {
      p.onRightClick();
      return;
    }
    dragging.current = false;
    stopDragTimer();
    dragTimer.current = setTimeout(() => {
      dragTimer.current = null;
      dragging.current = true;
      p.onLeftDown();
    }, LEFT_DRAG_DELAY_MS);
  };
  const leftUp = (e: React.PointerEvent) => {
    e.preventDefault();
    if (p.rightClickMode) return;
    const wasPending = dragTimer.current != null;
    stopDragTimer();
    if (dragging.current || p.leftDragLock) {
      dragging.current = false;
      p.onLeftUp();
      return;
    }
    if (!wasPending) return;
    if (p.onLeftClick) p.onLeftClick();
    else {
      p.onLeftDown();
      requestAnimationFrame(() => p.onLeftUp());
    }
  };
  const leftCancel = () => {
    stopDragTimer();
    if (dragging.current) {
      dragging.current = false;
      p.onLeftUp();
    }
  };
  const scrollStart = (amount: number) => (e: React.PointerEvent) => {
    e.preventDefault();
    stopRepeat();
    p.onScroll(amount);
    repeat.current = setInterval(() => p.onScroll(amount), SCROLL_REPEAT_MS);
  };

  const leftColor = p.rightClickMode ? 'bg-amber-500' : p.leftHeld || p.leftDragLock ? 'bg-[#0A84FF]' : 'bg-black/60';
  const round = 'flex items-center justify-center rounded-full border border-white/25 text-[11px] text-white select-none';
  const bottom = p.bottomOffset ?? 88;
  const right = p.rightInset ?? 56;
  return (
    <>
      <div
        className="pointer-events-none absolute left-0 right-0 flex justify-center"
        style={{ zIndex: zOf('onPicture'), bottom, gap: m.mouseBtnGap, paddingRight: p.landscape ? right : 0 }}
        data-testid="mouse-buttons"
      >
        <button
          type="button"
          aria-label={p.rightClickMode ? '当前发右键' : '左键'}
          className={`pointer-events-auto ${round} ${leftColor}`}
          style={{ width: m.mouseBtn * 1.6, height: m.mouseBtn, touchAction: 'none' }}
          onPointerDown={leftDown}
          onPointerUp={leftUp}
          onPointerCancel={leftCancel}
          onContextMenu={(e) => e.preventDefault()}
          data-testid="mouse-left"
        >
          {p.rightClickMode ? '当前发右键' : '左键'}
        </button>
        <button
          type="button"
          aria-label="右键"
          className={`pointer-events-auto ${round} bg-black/60`}
          style={{ width: m.mouseBtn * 1.6, height: m.mouseBtn, touchAction: 'none' }}
          onPointerDown={(e) => {
            e.preventDefault();
            p.onRightClick();
          }}
          onContextMenu={(e) => e.preventDefault()}
          data-testid="mouse-right"
        >
          右键
        </button>
      </div>
      <div
        className="absolute flex flex-col overflow-hidden rounded-full border border-white/25 bg-black/60 text-white"
        style={{ zIndex: zOf('onPicture'), right: (p.landscape ? right : 0) + m.wheelRightPad, top: '40%', width: m.wheelW }}
      >
        {(
          [
            ['向上滚动', '▲', -120, m.wheelSegH],
            ['中键', '●', 0, m.wheelMidH],
            ['向下滚动', '▼', 120, m.wheelSegH],
          ] as const
        ).map(([label, icon, amount, h]) => (
          <button
            key={label}
            type="button"
            aria-label={label}
            className="flex select-none items-center justify-center text-[11px]"
            style={{ height: h, touchAction: 'none' }}
            onPointerDown={
              amount === 0
                ? (e) => {
                    e.preventDefault();
                    (p.onMiddleClick ?? p.onDoubleClick)?.();
                  }
                : scrollStart(amount)
            }
            onPointerUp={amount === 0 ? undefined : stopRepeat}
            onPointerCancel={amount === 0 ? undefined : stopRepeat}
            onPointerLeave={amount === 0 ? undefined : stopRepeat}
            onContextMenu={(e) => e.preventDefault()}
            data-testid={amount < 0 ? 'mouse-scroll-up' : amount > 0 ? 'mouse-scroll-down' : 'mouse-middle'}
          >
            {icon}
          </button>
        ))}
      </div>
    </>
  );
}

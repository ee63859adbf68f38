// The local cursor arrow over the picture, at a frame point; placed over the canvas's box, inside
// the zoom transform, so it follows the letterboxed picture.
import { useEffect, useRef, useState } from 'react';

export interface LocalCursorOverlayProps {
  frameX: number;
  frameY: number;
  frameW: number;
  frameH: number;
  leftHeld: boolean;
  leftDragLock: boolean;
  /** Arrow size (layout metrics); its tip sits on the point. */
  cursorW?: number;
  cursorH?: number;
}

/** Where a frame point lies in a box that shows the frame letterboxed, in box pixels. */
export function cursorInBox(x: number, y: number, frameW: number, frameH: number, boxW: number, boxH: number) {
  const s = Math.min(boxW / frameW, boxH / frameH);
  const drawW = frameW * s;
  const drawH = frameH * s;
  return {
    left: (boxW - drawW) / 2 + ((x + 0.5) / frameW) * drawW,
    top: (boxH - drawH) / 2 + ((y + 0.5) / frameH) * drawH,
  };
}

export function LocalCursorOverlay(p: LocalCursorOverlayProps) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', measure);
      return () => window.removeEventListener('resize', measure);
    }
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const ok = p.frameW > 0 && p.frameH > 0 && size.w > 0 && size.h > 0;
  const at = ok ? cursorInBox(p.frameX, p.frameY, p.frameW, p.frameH, size.w, size.h) : null;
  const w = p.cursorW ?? 16;
  const h = p.cursorH ?? 20;
  const active = p.leftHeld || p.leftDragLock;
  return (
    <div ref={box} className="pointer-events-none absolute inset-0 z-10 overflow-hidden" data-testid="local-cursor">
      {at ? (
        <svg
          width={w}
          height={h}
          viewBox="0 0 16 20"
          className="absolute"
          style={{ left: at.left, top: at.top, filter: 'drop-shadow(0 1px 1px rgba(0,0,0,0.6))' }}
          data-x={Math.round(p.frameX)}
          data-y={Math.round(p.frameY)}
        >
          <path
            d="M0 0 L0 15 L4 11.5 L7 18 L9.5 17 L6.5 10.5 L12 10.5 Z"
            fill={active ? '#0A84FF' : '#fff'}
            stroke="#000"
            strokeWidth={1}
          />
        </svg>
      ) : null}
    </div>
  );
}

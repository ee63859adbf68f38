// The remote computer's cursor image over the picture box.
import { cursorLayout, type CursorState } from './cursor';

export interface RemoteCursorProps {
  cursor: CursorState | null;
  /** Whether the screen's own conditions allow it (picture shown, keyboard closed, touch mode). */
  show: boolean;
  /** Picture size from the frame statistics (0 = unknown). */
  picWidth: number;
  picHeight: number;
  boxWidth?: number;
  boxHeight?: number;
}

export function RemoteCursor({ cursor, show, picWidth, picHeight, boxWidth, boxHeight }: RemoteCursorProps) {
  if (!show || !cursor || !cursor.visible || !cursor.dataUrl) return null;
  const l = cursorLayout(cursor, picWidth, picHeight, boxWidth, boxHeight);
  return (
    <img
      src={cursor.dataUrl}
      alt=""
      draggable={false}
      data-testid="remote-cursor"
      style={{
        position: 'absolute',
        left: `${l.left}%`,
        top: `${l.top}%`,
        width: l.width,
        height: l.height,
        transform: `translate(${l.shiftX}px, ${l.shiftY}px)`,
        pointerEvents: 'none',
        imageRendering: 'pixelated',
        filter: 'drop-shadow(0 1px 2px rgba(0,0,0,0.55))',
      }}
    />
  );
}

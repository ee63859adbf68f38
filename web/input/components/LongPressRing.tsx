// The ring that fills while a finger is held for the long press.
import { zOf } from '../../session/layers';

export interface LongPressRingProps {
  x: number;
  y: number;
  progress: number;
  tone?: 'neutral' | 'danger';
}

const R = 13;
const C = 2 * Math.PI * R;

export function LongPressRing({ x, y, progress, tone = 'neutral' }: LongPressRingProps) {
  if (!(progress > 0)) return null;
  const p = Math.min(1, progress);
  const color = p > 0.85 || tone === 'danger' ? 'rgba(248,113,113,0.9)' : 'rgba(56,189,248,0.85)';
  return (
    <svg
      width={36}
      height={36}
      viewBox="0 0 36 36"
      className="pointer-events-none fixed"
      style={{ zIndex: zOf('onPicture'), left: x - 18, top: y - 18 }}
      data-testid="long-press-ring"
      aria-hidden
    >
      <circle cx={18} cy={18} r={R} fill="none" stroke="rgba(255,255,255,0.18)" strokeWidth={2.5} />
      <circle
        cx={18}
        cy={18}
        r={R}
        fill="none"
        stroke={color}
        strokeWidth={2.5}
        strokeDasharray={C}
        strokeDashoffset={C * (1 - p)}
        transform="rotate(-90 18 18)"
        strokeLinecap="round"
      />
      {p > 0.92 ? (
        <text x={18} y={22} textAnchor="middle" fontSize={11} fontWeight={700} fill={color}>
          R
        </text>
      ) : null}
    </svg>
  );
}

/** The screenshot hold's crosshair at the finger. */
export function ScreenshotCrosshair({ x, y }: { x: number; y: number }) {
  return (
    <svg
      width={40}
      height={40}
      viewBox="0 0 40 40"
      className="pointer-events-none fixed"
      style={{ zIndex: zOf('onPicture'), left: x - 20, top: y - 20 }}
      data-testid="screenshot-crosshair"
      aria-hidden
    >
      <g stroke="rgba(255,255,255,0.8)" strokeWidth={1.5} fill="none">
        <circle cx={20} cy={20} r={15} />
        <line x1={20} y1={0} x2={20} y2={8} />
        <line x1={20} y1={32} x2={20} y2={40} />
        <line x1={0} y1={20} x2={8} y2={20} />
        <line x1={32} y1={20} x2={40} y2={20} />
      </g>
      <circle cx={20} cy={20} r={1.5} fill="rgba(255,255,255,0.8)" />
    </svg>
  );
}

export function ScreenshotCrosshair({ x, y }: { x: number; y: number }) {
  return (
    <svg
      width={40}
      height={40}
      viewBox="0 0 40 40"
      className="pointer-events-none absolute"
      style={{ left: x - 20, top: y - 20 }}
      stroke="rgba(255,255,255,0.8)"
      fill="none"
      strokeWidth={1.5}
      aria-hidden
    >
      <circle cx={20} cy={20} r={15} />
      <line x1={20} y1={0} x2={20} y2={8} />
      <line x1={20} y1={32} x2={20} y2={40} />
      <line x1={0} y1={20} x2={8} y2={20} />
      <line x1={32} y1={20} x2={40} y2={20} />
      <circle cx={20} cy={20} r={1.5} fill="rgba(255,255,255,0.8)" stroke="none" />
    </svg>
  );
}

/** The armed hold: a 30 % veil, the crosshair at the finger and the hint pill. */
export function ScreenshotOverlay({ x, y }: { x: number; y: number }) {
  return (
    <div className="pointer-events-none absolute inset-0 z-30 bg-black/30" data-testid="screenshot-overlay">
      <ScreenshotCrosshair x={x} y={y} />
      <div className="absolute left-1/2 top-6 -translate-x-1/2 rounded-full bg-black/70 px-3 py-1 text-[13px] text-white">
        松手截图 · 移动取消
      </div>
    </div>
  );
}

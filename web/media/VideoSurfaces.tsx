// The two picture surfaces of the session screen: the visible main canvas and the hidden
// picture-in-picture canvas.
import { forwardRef } from 'react';

export const MainVideoCanvas = forwardRef<HTMLCanvasElement, { className?: string }>(function MainVideoCanvas(
  { className },
  ref,
) {
  return (
    <canvas
      ref={ref}
      data-testid="video-main"
      className={className}
      style={{ display: 'block', width: '100%', height: '100%', background: '#000', touchAction: 'none' }}
    />
  );
});

export const PipVideoCanvas = forwardRef<HTMLCanvasElement>(function PipVideoCanvas(_props, ref) {
  return (
    <canvas
      ref={ref}
      data-testid="video-pip"
      aria-hidden="true"
      tabIndex={-1}
      style={{ position: 'absolute', width: 0, height: 0, opacity: 0, pointerEvents: 'none' }}
    />
  );
});

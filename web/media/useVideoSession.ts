// One VideoSession per mounted session screen, on the screen's two canvases.
import { useEffect, useRef, type RefObject } from 'react';
import { VideoSession, type VideoSessionOptions } from './videoSession';

export type UseVideoSessionOptions = Omit<VideoSessionOptions, 'canvas'> & {
  canvasRef: RefObject<HTMLCanvasElement>;
  pipCanvasRef: RefObject<HTMLCanvasElement>;
};

/** The session's video; the options are read when they are used, so they may change freely. */
export function useVideoSession(options: UseVideoSessionOptions): RefObject<VideoSession | null> {
  const opts = useRef(options);
  opts.current = options;
  const ref = useRef<VideoSession | null>(null);
  useEffect(() => {
    const o = opts.current;
    const v = new VideoSession({
      ...o,
      canvas: (t) => (t === 'main' ? opts.current.canvasRef.current : opts.current.pipCanvasRef.current),
      sendSignal: (k, p) => opts.current.sendSignal?.(k, p),
      onMainStats: (s) => opts.current.onMainStats?.(s),
      onFallback: (r) => opts.current.onFallback?.(r),
    });
    ref.current = v;
    return () => {
      v.dispose();
      if (ref.current === v) ref.current = null;
    };
  }, []);
  return ref;
}

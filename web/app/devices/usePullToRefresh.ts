import { useRef, useState, type TouchEvent } from 'react';

export const PULL_MAX = 72;
export const PULL_TRIGGER = 56;

/** Half the finger's downward travel from a touch that began at the top, at most 72 px. */
export const pullDistance = (startY: number, y: number): number => Math.min(PULL_MAX, Math.max(0, (y - startY) / 2));

export function usePullToRefresh(onRefresh: () => void) {
  const start = useRef<number | null>(null);
  const [pull, setPull] = useState(0);
  const handlers = {
    onTouchStart(e: TouchEvent<HTMLElement>) {
      start.current = e.currentTarget.scrollTop <= 0 ? e.touches[0].clientY : null;
    },
    onTouchMove(e: TouchEvent<HTMLElement>) {
      if (start.current != null) setPull(pullDistance(start.current, e.touches[0].clientY));
    },
    onTouchEnd() {
      if (start.current != null && pull >= PULL_TRIGGER) onRefresh();
      start.current = null;
      setPull(0);
    },
  };
  return { pull, handlers };
}

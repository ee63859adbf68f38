// Pointer, click and wheel timing from the link's smoothed round-trip time (0 or less: unknown).
import type { ClickTiming } from './constants';

const known = (rtt: number): boolean => Number.isFinite(rtt) && rtt > 0;

/** Minimum gap between two pointer moves (ms). */
export function moveGapForRtt(rtt: number): number {
  if (!known(rtt)) return 5;
  if (rtt < 60) return 4;
  if (rtt < 100) return 5;
  if (rtt < 160) return 6;
  if (rtt < 240) return 8;
  return 10;
}

export type RttClickTiming = Pick<ClickTiming, 'settleMs' | 'clickHoldMs' | 'minClickGapMs'>;

export function clickTimingForRtt(rtt: number): RttClickTiming {
  const t = (settleMs: number, clickHoldMs: number, minClickGapMs: number) => ({ settleMs, clickHoldMs, minClickGapMs });
  if (!known(rtt)) return t(5, 16, 18);
  if (rtt < 50) return t(4, 14, 16);
  if (rtt < 90) return t(5, 16, 18);
  if (rtt < 150) return t(7, 18, 22);
  if (rtt < 220) return t(10, 22, 28);
  return t(12, 26, 32);
}

/** Multiplier of wheel amounts. */
export function wheelFactorForRtt(rtt: number): number {
  if (!known(rtt)) return 1;
  if (rtt < 50) return 0.95;
  if (rtt < 90) return 1;
  if (rtt < 150) return 1.12;
  if (rtt < 220) return 1.25;
  return 1.4;
}

/** Finger travel per wheel notch: longer on slow links, so fewer notches queue up. */
export function wheelStepForRtt(rtt: number, base: number): number {
  const b = Math.max(6, base);
  if (!known(rtt) || rtt < 80) return b;
  if (rtt < 150) return Math.round(b * 1.1);
  if (rtt < 220) return Math.round(b * 1.2);
  return Math.round(b * 1.35);
}

export interface RttTuning {
  moveGapMs: number;
  clickTiming: RttClickTiming;
  wheelFactor: number;
  wheelStepPx: number;
}

export function tuningForRtt(rtt: number, wheelBase: number): RttTuning {
  return {
    moveGapMs: moveGapForRtt(rtt),
    clickTiming: clickTimingForRtt(rtt),
    wheelFactor: wheelFactorForRtt(rtt),
    wheelStepPx: wheelStepForRtt(rtt, wheelBase),
  };
}

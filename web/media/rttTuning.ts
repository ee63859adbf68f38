// Pointer, click and wheel timing by the smoothed round-trip time (≤ 0: unknown).

export interface ClickTiming {
  settleMs: number;
  holdMs: number;
  gapMs: number;
}

const known = (rtt: number): boolean => rtt > 0;

export function moveGapForRtt(rtt: number): number {
  if (!known(rtt)) return 5;
  if (rtt < 60) return 4;
  if (rtt < 100) return 5;
  if (rtt < 160) return 6;
  if (rtt < 240) return 8;
  return 10;
}

const timing = (settleMs: number, holdMs: number, gapMs: number): ClickTiming => ({ settleMs, holdMs, gapMs });

export function clickTimingForRtt(rtt: number): ClickTiming {
  if (!known(rtt)) return timing(5, 16, 18);
  if (rtt < 50) return timing(4, 14, 16);
  if (rtt < 90) return timing(5, 16, 18);
  if (rtt < 150) return timing(7, 18, 22);
  if (rtt < 220) return timing(10, 22, 28);
  return timing(12, 26, 32);
}

export function wheelFactorForRtt(rtt: number): number {
  if (!known(rtt)) return 1;
  if (rtt < 50) return 0.95;
  if (rtt < 90) return 1;
  if (rtt < 150) return 1.12;
  if (rtt < 220) return 1.25;
  return 1.4;
}

export function wheelStepForRtt(rtt: number, base: number): number {
  const b = Math.max(6, base);
  if (!known(rtt) || rtt < 80) return b;
  if (rtt < 150) return Math.round(b * 1.1);
  if (rtt < 220) return Math.round(b * 1.2);
  return Math.round(b * 1.35);
}

/** The wheel step's base for a wheel sensitivity. */
export const wheelBaseForSensitivity = (sensitivity: number): number =>
  Math.max(6, Math.round(10 / (sensitivity > 0 ? sensitivity : 1)));

import { describe, expect, it } from 'vitest';
import { clickTimingForRtt, moveGapForRtt, wheelFactorForRtt, wheelStepForRtt } from './rttTuning';
import { wheelBaseStep } from './touchSettings';

describe('tuning from the round-trip time', () => {
  // rtt, move gap, settle/hold/gap, wheel factor, wheel step for base 10
  it.each([
    [0, 5, [5, 16, 18], 1, 10],
    [-1, 5, [5, 16, 18], 1, 10],
    [NaN, 5, [5, 16, 18], 1, 10],
    [20, 4, [4, 14, 16], 0.95, 10],
    [49.9, 4, [4, 14, 16], 0.95, 10],
    [50, 4, [5, 16, 18], 1, 10],
    [60, 5, [5, 16, 18], 1, 10],
    [79, 5, [5, 16, 18], 1, 10],
    [80, 5, [5, 16, 18], 1, 11],
    [90, 5, [7, 18, 22], 1.12, 11],
    [100, 6, [7, 18, 22], 1.12, 11],
    [150, 6, [10, 22, 28], 1.25, 12],
    [160, 8, [10, 22, 28], 1.25, 12],
    [220, 8, [12, 26, 32], 1.4, 14],
    [240, 10, [12, 26, 32], 1.4, 14],
    [900, 10, [12, 26, 32], 1.4, 14],
  ])('rtt %d ms', (rtt, gap, [settleMs, clickHoldMs, minClickGapMs], factor, step) => {
    expect(moveGapForRtt(rtt)).toBe(gap);
    expect(clickTimingForRtt(rtt)).toEqual({ settleMs, clickHoldMs, minClickGapMs });
    expect(wheelFactorForRtt(rtt)).toBe(factor);
    expect(wheelStepForRtt(rtt, 10)).toBe(step);
  });

  it.each([
    [2, 6],
    [1, 10],
    [0.5, 20],
  ])('wheel sensitivity %d gives a base step of %d px', (sens, base) => {
    expect(wheelBaseStep(sens)).toBe(base);
  });

  it('never lets the step fall under 6 px', () => {
    expect(wheelStepForRtt(300, 3)).toBe(Math.round(6 * 1.35));
  });
});

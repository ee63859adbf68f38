import { describe, expect, it } from 'vitest';
import { clickTimingForRtt, moveGapForRtt, wheelBaseForSensitivity, wheelFactorForRtt, wheelStepForRtt } from './rttTuning';

describe('timing by round-trip time', () => {
  it.each([
    // rtt, move gap, settle/hold/gap, wheel factor, wheel step for base 10
    [0, 5, [5, 16, 18], 1, 10],
    [49, 4, [4, 14, 16], 0.95, 10],
    [59, 4, [5, 16, 18], 1, 10],
    [79, 5, [5, 16, 18], 1, 10],
    [89, 5, [5, 16, 18], 1, 11],
    [99, 5, [7, 18, 22], 1.12, 11],
    [149, 6, [7, 18, 22], 1.12, 11],
    [159, 6, [10, 22, 28], 1.25, 12],
    [219, 8, [10, 22, 28], 1.25, 12],
    [239, 8, [12, 26, 32], 1.4, 14],
    [240, 10, [12, 26, 32], 1.4, 14],
  ])('rtt %i ms', (rtt, gap, click, factor, step) => {
    expect(moveGapForRtt(rtt)).toBe(gap);
    const t = clickTimingForRtt(rtt);
    expect([t.settleMs, t.holdMs, t.gapMs]).toEqual(click);
    expect(wheelFactorForRtt(rtt)).toBe(factor);
    expect(wheelStepForRtt(rtt, 10)).toBe(step);
  });

  it('the wheel step is never below 6', () => {
    expect(wheelStepForRtt(300, 2)).toBe(Math.round(6 * 1.35));
    expect(wheelBaseForSensitivity(4)).toBe(6);
    expect(wheelBaseForSensitivity(0.5)).toBe(20);
  });
});

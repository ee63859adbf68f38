import { describe, expect, it } from 'vitest';
import { isTallPhone, resolveInsets } from './safeArea';

const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)';
const zero = { top: 0, bottom: 0, left: 0, right: 0 };

describe('safe area', () => {
  it.each([
    [IPHONE, 390, 844, true],
    [IPHONE, 375, 667, false],
    ['Mozilla/5.0 (X11; Linux x86_64)', 420, 900, false],
  ])('%s %ix%i tall: %s', (ua, w, h, tall) => {
    expect(isTallPhone(ua, w, h)).toBe(tall);
  });

  it('uses 59/34 on a tall phone reporting zero, the measured values otherwise', () => {
    expect(resolveInsets(zero, true)).toEqual({ top: 59, bottom: 34, left: 0, right: 0 });
    expect(resolveInsets(zero, false)).toEqual(zero);
    expect(resolveInsets({ top: 47, bottom: 20, left: 3, right: 4 }, true)).toEqual({ top: 47, bottom: 20, left: 3, right: 4 });
  });
});

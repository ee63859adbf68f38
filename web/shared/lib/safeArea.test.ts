// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applySafeArea, isTallPhone, resolveInsets } from './safeArea';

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

describe('safe-area variables', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [844, ['59px', '34px', '0px', '0px']],
    [667, ['0px', '0px', '0px', '0px']],
  ])('an iPhone reporting no insets with a larger side of %i', (side, expected) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(IPHONE);
    vi.spyOn(window.screen, 'width', 'get').mockReturnValue(390);
    vi.spyOn(window.screen, 'height', 'get').mockReturnValue(side);
    applySafeArea();
    const style = document.documentElement.style;
    expect(['--velk-sat', '--velk-sab', '--velk-sal', '--velk-sar'].map((v) => style.getPropertyValue(v))).toEqual(expected);
    expect(document.body.children).toHaveLength(0); // the probes are gone
  });

  it('counts a probe that cannot be measured as 0', () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => {
      throw new Error('detached');
    });
    expect(applySafeArea()).toMatchObject({ left: 0, right: 0 });
    expect(document.body.children).toHaveLength(0);
  });
});

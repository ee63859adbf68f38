import { describe, expect, it } from 'vitest';
import { wheelBaseStep } from '../../input/touchSettings';
import { closedLayers } from '../layers';
import {
  bottomTabsShown,
  chooseRailItem,
  chooseTab,
  nextRotation,
  opsPlacement,
  rotationFailureText,
  rotationLockUnsupported,
  rotationToast,
  sideRailShown,
  tabHighlighted,
  type TabState,
} from './controlRules';
import { controlsLayout, layoutTier, metricsForWidth, sideRailBottom } from './layoutMetrics';

describe('layout metrics', () => {
  it.each([
    [320, 'xs', 46, 50],
    [359, 'xs', 46, 50],
    [360, 'sm', 48, 50],
    [399, 'sm', 48, 50],
    [400, 'md', 52, 52],
    [479, 'md', 52, 52],
    [480, 'lg', 56, 56],
    [1024, 'lg', 56, 56],
  ])('a %i px window is "%s"', (width, tier, railW, barH) => {
    expect(layoutTier(width)).toBe(tier);
    const m = metricsForWidth(width);
    expect([m.sideRailW, m.bottomBarH]).toEqual([railW, barH]);
  });

  it('keeps the fractional cursor tips of the wider tiers', () => {
    expect([metricsForWidth(400).cursorTipX, metricsForWidth(480).cursorTipY]).toEqual([1.2, 1.5]);
  });

  it.each([
    // width, bottom safe area, landscape, mouse bottom offset, mouse right inset
    [390, 0, false, 50 + 4 + 10, 56],
    [390, 34, false, 50 + 34 + 10, 56],
    [500, 2, false, 56 + 4 + 14, 64],
    [844, 0, true, 20, 64],
    [350, 10, true, 14 + 10, 54],
  ])('derives the mouse buttons offsets (%i px, safe %i, landscape %s)', (w, safe, landscape, bottom, right) => {
    const l = controlsLayout(w, safe, landscape);
    expect([l.mouseBottomOffset, l.mouseRightInset]).toEqual([bottom, right]);
  });

  it('keeps the side rail clear of the mouse buttons and at least 48 px above the bottom', () => {
    expect(sideRailBottom(metricsForWidth(844), 0)).toBe(40 + 20 + 8);
    expect(sideRailBottom(metricsForWidth(844), 21)).toBe(40 + 20 + 21 + 8);
    expect(sideRailBottom({ ...metricsForWidth(300), mouseBtn: 10, mouseBottomPadLandscape: 5 }, 0)).toBe(48);
  });
});

describe('wheel step of the wheel sensitivity', () => {
  it.each([
    [2, 6],
    [1.5, 7],
    [1, 10],
    [0.8, 13],
    [0.5, 20],
  ])('sensitivity %f gives %i px', (sens, px) => expect(wheelBaseStep(sens)).toBe(px));
});

describe('which controls show', () => {
  it('shows the bottom tabs in portrait with the keyboard closed', () => {
    expect(bottomTabsShown({ landscape: false, keyboardOpen: false })).toBe(true);
    expect(bottomTabsShown({ landscape: false, keyboardOpen: true })).toBe(false);
    expect(bottomTabsShown({ landscape: true, keyboardOpen: false })).toBe(false);
  });

  it('shows the side rail only in landscape over a picture with input on and no keyboard or display sheet', () => {
    const base = { landscape: true, hasVideo: true, inputEnabled: true, keyboardOpen: false, displaysOpen: false };
    expect(sideRailShown(base)).toBe(true);
    for (const k of ['landscape', 'hasVideo', 'inputEnabled'] as const) expect(sideRailShown({ ...base, [k]: false })).toBe(false);
    for (const k of ['keyboardOpen', 'displaysOpen'] as const) expect(sideRailShown({ ...base, [k]: true })).toBe(false);
  });

  it('places the panel above the tabs at most 3/7 high, else as a sheet beside the rail', () => {
    const o = { width: 390, height: 700, bottomBarH: 50, bottomSafe: 20, railW: 48, railShown: false };
    expect(opsPlacement({ ...o, tabsShown: true })).toEqual({ kind: 'above-tabs', bottom: 70, maxHeight: 300 });
    expect(opsPlacement({ ...o, tabsShown: false, width: 900, railShown: true })).toEqual({ kind: 'side-sheet', right: 48, width: 320 });
    expect(opsPlacement({ ...o, tabsShown: false, width: 600 })).toEqual({ kind: 'side-sheet', right: 0, width: 252 });
  });
});

describe('tabs and rail', () => {
  const state = (over: Partial<TabState['layers']> = {}, activeTab: TabState['activeTab'] = null): TabState => ({
    layers: { ...closedLayers(), ...over },
    activeTab,
    compactControls: true,
  });

  it.each([
    // tab, layers before, layers open after, active tab after
    ['windows', { ops: true }, [], 'windows'],
    ['desktop', { keyboard: true }, [], 'desktop'],
    ['keyboard', { ops: true, files: true, chat: true }, ['keyboard'], 'keyboard'],
    ['keyboard', { keyboard: true }, [], 'keyboard'],
    ['more', { keyboard: true }, ['ops'], 'desktop'],
    ['more', { ops: true }, [], 'desktop'],
    ['windows', { displays: true }, ['displays'], 'windows'],
  ] as const)('"%s" with %o open leaves %o open', (tab, before, after, active) => {
    const next = chooseTab(state(before, 'desktop'), tab);
    expect(Object.entries(next.layers).filter(([, on]) => on).map(([n]) => n)).toEqual(after);
    expect(next.activeTab).toBe(active);
    expect(next.compactControls).toBe(false);
  });

  it('lets the rail act like the tabs without changing the active tab', () => {
    const next = chooseRailItem(state({ ops: true }, 'windows'), 'keyboard');
    expect([next.layers.keyboard, next.layers.ops, next.activeTab]).toEqual([true, false, 'windows']);
  });

  it('highlights "更多" while the panel is open, else the active tab', () => {
    expect(tabHighlighted('more', 'desktop', true)).toBe(true);
    expect(tabHighlighted('desktop', 'desktop', true)).toBe(false);
    expect(tabHighlighted('desktop', 'desktop', false)).toBe(true);
    expect(tabHighlighted('more', 'desktop', false)).toBe(false);
  });
});

describe('rotation', () => {
  it('cycles no lock → landscape → portrait → unlock', () => {
    expect([nextRotation('none'), nextRotation('landscape'), nextRotation('portrait')]).toEqual(['landscape', 'portrait', 'none']);
    expect(['landscape', 'portrait', 'none'].map((l) => rotationToast(l as 'none'))).toEqual(['已锁定横屏', '已锁定竖屏', '已解除旋转锁定']);
  });

  const denied = '旋转锁定被系统拒绝：请关闭系统竖屏锁定，或允许全屏后重试';
  const failed = '旋转锁定失败，请手动旋转手机';
  it.each([
    [new DOMException('The page needs to be fullscreen in order to call screen.orientation.lock().', 'SecurityError'), denied],
    [new DOMException('Not allowed', 'NotAllowedError'), denied],
    [new Error('blocked by POLICY'), denied],
    [new Error('NOT ALLOWED here'), denied],
    [new Error('Screen is LOCKED'), denied],
    [new DOMException('The operation was aborted.', 'AbortError'), failed],
    ['weird', failed],
    [null, failed],
  ])('a failure %s shows its text', (err, text) => expect(rotationFailureText(err)).toBe(text));

  it.each([
    [new DOMException('screen.orientation.lock() is not available on this device.', 'NotSupportedError'), true],
    [new Error('orientation lock not supported'), true],
    [new DOMException('Not allowed', 'NotAllowedError'), false],
    [new DOMException('The operation was aborted.', 'AbortError'), false],
    [null, false],
  ])('a failure %s says the lock is not offered here: %s', (err, want) => expect(rotationLockUnsupported(err)).toBe(want));
});

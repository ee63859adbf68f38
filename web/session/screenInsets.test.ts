import { describe, expect, it } from 'vitest';
import { controlsLayout } from './controls/layoutMetrics';
import { closedLayers, openLayerIn } from './layers';
import { bannerBottom, chromeBottom, chromeRight, pictureDock } from './screenInsets';

// 420 px wide: the "md" metrics (tabs 52 px, rail 52 px, mouse buttons 36 px, 12 px above the tabs).
function screen(over: { landscape?: boolean; keyboard?: boolean; bottomSafe?: number; pictureDockTop?: number } = {}) {
  const landscape = over.landscape ?? false;
  const bottomSafe = over.bottomSafe ?? 0;
  return {
    landscape,
    layers: over.keyboard ? openLayerIn(closedLayers(), 'keyboard') : closedLayers(),
    hasVideo: true,
    inputEnabled: true,
    bottomSafe,
    controlsLayout: controlsLayout(420, bottomSafe, landscape),
    pictureDockTop: over.pictureDockTop,
  };
}

describe('the bottom of the session screen', () => {
  it.each([
    ['portrait: the tabs and the safe area', screen({ bottomSafe: 20 }), 72, 0],
    ['portrait with the keyboard open: no tabs', screen({ keyboard: true, bottomSafe: 20 }), 20, 0],
    ['landscape: the rail on the right, no tabs', screen({ landscape: true }), 0, 52],
  ])('%s', (_name, st, bottom, right) => {
    expect(chromeBottom(st)).toBe(bottom);
    expect(chromeRight(st)).toBe(right);
  });

  it('stacks the gamepad on the tabs, the mouse buttons on the gamepad, the banners above both', () => {
    const st = screen();
    expect(pictureDock(st, { gamepadHeight: null, mouseButtons: false })).toEqual({ gamepadBottom: 52, mouseBottom: 68, top: 0 });
    // Mouse buttons alone keep their own offset: 52 + max(0, 4) + 12.
    const mouse = pictureDock(st, { gamepadHeight: null, mouseButtons: true });
    expect(mouse).toEqual({ gamepadBottom: 52, mouseBottom: 68, top: 104 });
    expect(bannerBottom({ ...st, pictureDockTop: mouse.top })).toBe(112);
    const both = pictureDock(st, { gamepadHeight: 300, mouseButtons: true });
    expect(both).toEqual({ gamepadBottom: 52, mouseBottom: 360, top: 396 });
    expect(pictureDock(st, { gamepadHeight: 300, mouseButtons: false }).top).toBe(352);
    // Nothing on the picture: the banners sit just above the tabs.
    expect(bannerBottom(st)).toBe(60);
  });
});

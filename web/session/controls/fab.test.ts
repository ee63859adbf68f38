import { describe, expect, it } from 'vitest';
import { clampFab, defaultFabPosition, menuPlacement, parseFabPosition, viewportSize } from './fabGeometry';
import { FAB_HOLD_MS, FAB_TAP_MS, FabGesture } from './fabGesture';
import { padDisplayName } from './padName';

const phone = { width: 390, height: 844 };

describe('floating button position', () => {
  it.each([
    { p: { x: -50, y: -50 }, want: { x: 12, y: 12 } },
    { p: { x: 5000, y: 5000 }, want: { x: 390 - 48 - 12, y: 844 - 48 - 12 - 56 } },
    { p: { x: 100, y: 300 }, want: { x: 100, y: 300 } },
  ])('clamps $p into the viewport', ({ p, want }) => expect(clampFab(p, phone)).toEqual(want));

  it('a viewport too small for the button keeps it at the top left margin', () => {
    expect(clampFab({ x: 40, y: 40 }, { width: 50, height: 60 })).toEqual({ x: 12, y: 12 });
  });

  it('defaults to 16 px from the left and 168 px above the window bottom', () => {
    expect(defaultFabPosition(844)).toEqual({ x: 16, y: 844 - 48 - 120 });
    expect(defaultFabPosition(0)).toEqual({ x: 16, y: 844 - 48 - 120 });
  });

  it.each([
    [{ x: 1, y: 2 }, { x: 1, y: 2 }],
    [{ x: '1', y: 2 }, null],
    [{ x: Number.NaN, y: 2 }, null],
    [[1, 2], null],
    [null, null],
    ['{"x":1}', null],
  ])('reads the stored %j as %j', (v, want) => expect(parseFabPosition(v)).toEqual(want));

  it('measures the visual viewport, 390 × 844 when it is unknown', () => {
    expect(viewportSize({ visualViewport: { width: 800, height: 600 } })).toEqual({ width: 800, height: 600 });
    expect(viewportSize({ visualViewport: { width: 0, height: 600 } })).toEqual(phone);
    expect(viewportSize({})).toEqual(phone);
  });
});

describe('menu placement', () => {
  it('opens centred under a button in the upper half', () => {
    expect(menuPlacement({ x: 171, y: 100 }, phone)).toEqual({ left: 195 - 140, width: 280, top: 158, maxHeight: 844 - 148 - 24 });
  });

  it('opens above a button in the lower half, its bottom edge 10 px above the button', () => {
    expect(menuPlacement({ x: 16, y: 676 }, phone)).toEqual({ left: 12, width: 280, bottom: 844 - 666, maxHeight: 652 });
  });

  it('narrows to the viewport less 24 px but never below 220, and stays 12 px inside', () => {
    expect(menuPlacement({ x: 12, y: 12 }, { width: 300, height: 600 }).width).toBe(276);
    const tiny = menuPlacement({ x: 180, y: 12 }, { width: 200, height: 600 });
    expect(tiny.width).toBe(220);
    expect(tiny.left).toBe(12);
    expect(menuPlacement({ x: 330, y: 12 }, phone).left).toBe(390 - 280 - 12);
  });

  it('keeps at least 160 px of height and stays inside a short viewport', () => {
    const p = menuPlacement({ x: 12, y: 200 }, { width: 390, height: 300 });
    expect(p.maxHeight).toBe(176);
    expect(p.bottom).toBeGreaterThanOrEqual(12);
    expect(300 - p.bottom! - p.maxHeight).toBeGreaterThanOrEqual(12);
  });
});

describe('floating button gesture', () => {
  const clampPhone = (p: { x: number; y: number }) => clampFab(p, phone);
  const origin = { x: 16, y: 676 };

  it('a quick release without movement toggles the menu', () => {
    const g = new FabGesture(clampPhone);
    g.down({ x: 40, y: 700 }, origin, 0);
    g.move({ x: 43, y: 703 });
    expect(g.up(FAB_TAP_MS - 1)).toEqual({ kind: 'toggle' });
  });

  it('a release after 250 ms without a drag does nothing', () => {
    const g = new FabGesture(clampPhone);
    g.down({ x: 40, y: 700 }, origin, 0);
    expect(g.up(FAB_TAP_MS)).toEqual({ kind: 'none' });
  });

  it('a move beyond 8 px before the hold cancels both the drag and the tap', () => {
    const g = new FabGesture(clampPhone);
    g.down({ x: 40, y: 700 }, origin, 0);
    expect(g.move({ x: 40, y: 709 })).toBeNull();
    expect(g.hold()).toBe(false);
    expect(g.move({ x: 140, y: 500 })).toBeNull();
    expect(g.up(100)).toEqual({ kind: 'none' });
  });

  it('after the hold the button follows the finger, clamped, and the release stores it', () => {
    const g = new FabGesture(clampPhone);
    g.down({ x: 40, y: 700 }, origin, 0);
    expect(g.hold()).toBe(true);
    expect(g.move({ x: 140, y: 500 })).toEqual({ x: 116, y: 476 });
    expect(g.move({ x: -500, y: 500 })).toEqual({ x: 12, y: 476 });
    expect(g.up(FAB_HOLD_MS + 400)).toEqual({ kind: 'store', position: { x: 12, y: 476 } });
    expect(g.up(0)).toEqual({ kind: 'none' });
  });

  it('a held release without movement stores the place it had', () => {
    const g = new FabGesture(clampPhone);
    g.down({ x: 40, y: 700 }, origin, 0);
    g.hold();
    expect(g.up(300)).toEqual({ kind: 'store', position: origin });
  });
});

describe('physical pad name', () => {
  it.each([
    ['Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)', 'Xbox Wireless Controller'],
    ['Pad (a) B (c (d))', 'Pad (a) B'],
    ['A very long gamepad name that goes on', 'A very long gamepad name'],
    ['手柄🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮', '手柄🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮🎮'],
    ['Broken)', 'Broken)'],
    ['(STANDARD GAMEPAD)', '物理手柄已接入'],
    ['', '物理手柄已接入'],
    [null, '物理手柄已接入'],
  ])('%j shows as %j', (id, want) => expect(padDisplayName(id)).toBe(want));
});

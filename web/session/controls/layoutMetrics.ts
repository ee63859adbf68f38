// Sizes of the session controls by window width, and the offsets derived from them.

export type LayoutTier = 'xs' | 'sm' | 'md' | 'lg';

export interface LayoutMetrics {
  bottomBarH: number;
  bottomBarIcon: number;
  bottomBarLabel: number;
  bottomBarPadY: number;
  sideRailW: number;
  sideRailItemMinH: number;
  sideRailIcon: number;
  sideRailLabel: number;
  mouseBtn: number;
  mouseBtnGap: number;
  mouseIcon: number;
  wheelW: number;
  wheelSegH: number;
  wheelMidH: number;
  wheelRightPad: number;
  cursorW: number;
  cursorH: number;
  cursorTipX: number;
  cursorTipY: number;
  headerBackH: number;
  headerPadX: number;
  opsPadX: number;
  opsChipMinH: number;
  opsChipFont: number;
  opsRowPy: number;
  opsLabelFont: number;
  pcKeyH: number;
  pcKeyFont: number;
  pcKeyGap: number;
  mouseBottomPadPortrait: number;
  mouseBottomPadLandscape: number;
}

/** One row per key: the xs, sm, md and lg values. */
const TABLE: Record<keyof LayoutMetrics, [number, number, number, number]> = {
  bottomBarH: [50, 50, 52, 56],
  bottomBarIcon: [18, 18, 20, 22],
  bottomBarLabel: [10, 9, 10, 10],
  bottomBarPadY: [4, 5, 6, 7],
  sideRailW: [46, 48, 52, 56],
  sideRailItemMinH: [56, 58, 62, 68],
  sideRailIcon: [18, 19, 20, 22],
  sideRailLabel: [9, 9, 10, 10],
  mouseBtn: [30, 32, 36, 40],
  mouseBtnGap: [14, 16, 18, 20],
  mouseIcon: [15, 16, 17, 18],
  wheelW: [26, 28, 30, 32],
  wheelSegH: [22, 24, 26, 28],
  wheelMidH: [24, 26, 28, 30],
  wheelRightPad: [6, 8, 10, 12],
  cursorW: [13, 14, 15, 16],
  cursorH: [16, 17, 19, 20],
  cursorTipX: [1, 1, 1.2, 1.5],
  cursorTipY: [1, 1, 1.2, 1.5],
  headerBackH: [30, 32, 32, 34],
  headerPadX: [8, 8, 10, 12],
  opsPadX: [10, 10, 12, 14],
  opsChipMinH: [48, 50, 52, 54],
  opsChipFont: [10, 10, 10, 11],
  opsRowPy: [7, 8, 8, 9],
  opsLabelFont: [13, 13, 13, 14],
  pcKeyH: [32, 34, 38, 42],
  pcKeyFont: [12, 13, 14, 15],
  pcKeyGap: [3, 4, 5, 6],
  mouseBottomPadPortrait: [10, 10, 12, 14],
  mouseBottomPadLandscape: [14, 16, 18, 20],
};

const TIERS: LayoutTier[] = ['xs', 'sm', 'md', 'lg'];

export function layoutTier(width: number): LayoutTier {
  if (width < 360) return 'xs';
  if (width < 400) return 'sm';
  if (width < 480) return 'md';
  return 'lg';
}

export function metricsForTier(tier: LayoutTier): LayoutMetrics {
  const i = TIERS.indexOf(tier);
  return Object.fromEntries(Object.entries(TABLE).map(([k, v]) => [k, v[i]])) as unknown as LayoutMetrics;
}

export const metricsForWidth = (width: number): LayoutMetrics => metricsForTier(layoutTier(width));

/** The mouse buttons' bottom offset in portrait. */
export const mouseBottomOffsetPortrait = (m: LayoutMetrics, bottomSafe: number): number =>
  m.bottomBarH + Math.max(bottomSafe, 4) + m.mouseBottomPadPortrait;

/** The mouse buttons' right inset in landscape (clear of the side rail). */
export const mouseRightInsetLandscape = (m: LayoutMetrics): number => m.sideRailW + 8;

/** The mouse buttons' bottom offset in landscape, where no bottom tabs lie under them. */
export const mouseBottomOffsetLandscape = (m: LayoutMetrics, bottomSafe: number): number =>
  m.mouseBottomPadLandscape + bottomSafe;

/** The side rail's distance from the bottom edge: clear of the mouse buttons. */
export const sideRailBottom = (m: LayoutMetrics, bottomSafe: number): number =>
  Math.max(m.mouseBtn + m.mouseBottomPadLandscape + bottomSafe + 8, 48);

/** What the screen keeps of the layout: the tier, its metrics and the mouse buttons' offsets. */
export interface ControlsLayout {
  tier: LayoutTier;
  metrics: LayoutMetrics;
  mouseBottomOffset: number;
  mouseRightInset: number;
}

export function controlsLayout(width: number, bottomSafe: number, landscape: boolean): ControlsLayout {
  const tier = layoutTier(width);
  const metrics = metricsForTier(tier);
  return {
    tier,
    metrics,
    mouseBottomOffset: landscape
      ? mouseBottomOffsetLandscape(metrics, bottomSafe)
      : mouseBottomOffsetPortrait(metrics, bottomSafe),
    mouseRightInset: mouseRightInsetLandscape(metrics),
  };
}

// Where the parts anchored at the screen's bottom edge lie, so that none covers another. From the
// bottom up: the bottom tabs (portrait) or the safe area; the controls drawn on the picture near
// the bottom (on-screen gamepad, then the mouse buttons); then the banners. On the right: the side
// rail (landscape).
import './controls/controlsState';
import { bottomTabsShown, sideRailShown } from './controls/controlRules';
import { controlsLayout, type ControlsLayout } from './controls/layoutMetrics';
import type { SessionState } from './sessionStore';

declare module './sessionStore' {
  interface SessionFeatureState {
    /**
     * Distance from the screen's bottom edge to the top of the controls drawn on the picture near
     * it (px; 0 or absent when none show). The input feature publishes it.
     */
    pictureDockTop?: number;
  }
}

/** Space between stacked parts (px). */
export const STACK_GAP = 8;

type St = Pick<SessionState, 'landscape' | 'layers' | 'hasVideo' | 'inputEnabled' | 'bottomSafe' | 'controlsLayout' | 'pictureDockTop'>;

export const layoutOf = (st: Pick<St, 'controlsLayout' | 'bottomSafe' | 'landscape'>): ControlsLayout =>
  st.controlsLayout ?? controlsLayout(typeof window !== 'undefined' ? window.innerWidth : 390, st.bottomSafe, st.landscape);

export const tabsShownIn = (st: Pick<St, 'landscape' | 'layers'>): boolean =>
  bottomTabsShown({ landscape: st.landscape, keyboardOpen: st.layers.keyboard });

export const railShownIn = (st: Pick<St, 'landscape' | 'layers' | 'hasVideo' | 'inputEnabled'>): boolean =>
  sideRailShown({
    landscape: st.landscape,
    hasVideo: st.hasVideo,
    inputEnabled: st.inputEnabled,
    keyboardOpen: st.layers.keyboard,
    displaysOpen: st.layers.displays,
  });

/** What the bottom tabs (when they show) and the safe area take at the bottom edge (px). */
export const chromeBottom = (st: St): number =>
  (tabsShownIn(st) ? layoutOf(st).metrics.bottomBarH : 0) + st.bottomSafe;

/** What the side rail takes at the right edge (px). */
export const chromeRight = (st: St): number => (railShownIn(st) ? layoutOf(st).metrics.sideRailW : 0);

/** The bottom offset of the banners: above the tabs and above the controls on the picture (px). */
export const bannerBottom = (st: St): number => Math.max(chromeBottom(st), st.pictureDockTop ?? 0) + STACK_GAP;

/**
 * The controls on the picture near the bottom: the gamepad (when shown, of its measured height)
 * lies on the tabs; the mouse buttons lie on the gamepad, else at their own offset.
 */
export function pictureDock(
  st: St,
  shown: { gamepadHeight: number | null; mouseButtons: boolean },
): { gamepadBottom: number; mouseBottom: number; top: number } {
  const layout = layoutOf(st);
  const gamepadBottom = chromeBottom(st);
  const gamepadTop = shown.gamepadHeight != null ? gamepadBottom + shown.gamepadHeight : 0;
  const mouseBottom = shown.gamepadHeight != null ? gamepadTop + STACK_GAP : layout.mouseBottomOffset;
  const mouseTop = shown.mouseButtons ? mouseBottom + layout.metrics.mouseBtn : 0;
  return { gamepadBottom, mouseBottom, top: Math.max(gamepadTop, mouseTop) };
}

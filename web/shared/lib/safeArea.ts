// Safe-area insets as the custom properties --velk-sat/-sab/-sal/-sar on the document element.

export interface Insets {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

const SIDES = ['top', 'bottom', 'left', 'right'] as const;
type Side = (typeof SIDES)[number];

const TALL_PHONE_MIN_SIDE = 812;
const TALL_TOP = 59;
const TALL_BOTTOM = 34;
export const ORIENTATION_DELAY_MS = 80;

/** Rendered size of a hidden probe sized by env(safe-area-inset-<side>); 0 on any failure. */
export function measureInset(side: Side): number {
  let probe: HTMLDivElement | null = null;
  try {
    probe = document.createElement('div');
    const vertical = side === 'top' || side === 'bottom';
    probe.style.cssText =
      'position:fixed;top:0;left:0;visibility:hidden;pointer-events:none;' +
      (vertical
        ? `width:1px;height:env(safe-area-inset-${side}, 0px);`
        : `height:1px;width:env(safe-area-inset-${side}, 0px);`);
    document.body.appendChild(probe);
    const rect = probe.getBoundingClientRect();
    const size = vertical ? rect.height : rect.width;
    return Number.isFinite(size) ? size : 0;
  } catch {
    return 0;
  } finally {
    probe?.remove();
  }
}

export function isTallPhone(userAgent: string, screenWidth: number, screenHeight: number): boolean {
  return /iPhone|iPad|iPod/.test(userAgent) && Math.max(screenWidth, screenHeight) >= TALL_PHONE_MIN_SIDE;
}

export function resolveInsets(measured: Insets, tallPhone: boolean): Insets {
  return {
    top: measured.top > 0 ? measured.top : tallPhone ? TALL_TOP : 0,
    bottom: measured.bottom > 0 ? measured.bottom : tallPhone ? TALL_BOTTOM : 0,
    left: measured.left,
    right: measured.right,
  };
}

export function applySafeArea(): Insets {
  const measured = Object.fromEntries(SIDES.map((s) => [s, measureInset(s)])) as unknown as Insets;
  const tall = isTallPhone(navigator.userAgent, window.screen?.width ?? 0, window.screen?.height ?? 0);
  const insets = resolveInsets(measured, tall);
  const style = document.documentElement.style;
  style.setProperty('--velk-sat', `${insets.top}px`);
  style.setProperty('--velk-sab', `${insets.bottom}px`);
  style.setProperty('--velk-sal', `${insets.left}px`);
  style.setProperty('--velk-sar', `${insets.right}px`);
  return insets;
}

/** Applies now, on every resize and 80 ms after every orientation change. */
export function installSafeArea(): () => void {
  applySafeArea();
  const onResize = () => applySafeArea();
  const onOrientation = () => window.setTimeout(applySafeArea, ORIENTATION_DELAY_MS);
  window.addEventListener('resize', onResize);
  window.addEventListener('orientationchange', onOrientation);
  return () => {
    window.removeEventListener('resize', onResize);
    window.removeEventListener('orientationchange', onOrientation);
  };
}

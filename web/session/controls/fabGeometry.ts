// Where the floating tool button sits and where its menu opens, in visual-viewport pixels.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export const FAB_POSITION_KEY = 'dravik/fabPosition';
/** Button diameter (px). */
export const FAB_SIZE = 48;
/** Least distance from the viewport's edges (px). */
export const FAB_EDGE = 12;
/** Kept free under the button at the bottom edge (px). */
export const FAB_BOTTOM_RESERVE = 56;
/** Default place: this far from the left, and this far above the button's bottom room (px). */
export const FAB_DEFAULT_X = 16;
export const FAB_DEFAULT_BOTTOM_GAP = 120;
/** The viewport assumed when the page cannot measure one. */
export const FALLBACK_VIEWPORT: Readonly<Size> = Object.freeze({ width: 390, height: 844 });

/** Menu width bounds and its gap to the button (px). */
export const MENU_MAX_W = 280;
export const MENU_MIN_W = 220;
export const MENU_GAP = 10;
export const MENU_MIN_H = 160;

const known = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;

/** The visual viewport's size, or 390 × 844 when it is unknown. */
export function viewportSize(win: { visualViewport?: { width: number; height: number } | null } | undefined = globalThis.window): Size {
  const vv = win?.visualViewport;
  return vv && known(vv.width) && known(vv.height) ? { width: vv.width, height: vv.height } : { ...FALLBACK_VIEWPORT };
}

export function clampFab(p: Point, vp: Size): Point {
  const maxX = Math.max(FAB_EDGE, vp.width - FAB_SIZE - FAB_EDGE);
  const maxY = Math.max(FAB_EDGE, vp.height - FAB_SIZE - FAB_EDGE - FAB_BOTTOM_RESERVE);
  return { x: Math.min(maxX, Math.max(FAB_EDGE, p.x)), y: Math.min(maxY, Math.max(FAB_EDGE, p.y)) };
}

export function defaultFabPosition(windowHeight: number): Point {
  const h = known(windowHeight) ? windowHeight : FALLBACK_VIEWPORT.height;
  return { x: FAB_DEFAULT_X, y: h - FAB_SIZE - FAB_DEFAULT_BOTTOM_GAP };
}

/** A stored {x, y}, or null when the value is not one. */
export function parseFabPosition(value: unknown): Point | null {
  if (!value || typeof value !== 'object') return null;
  const { x, y } = value as { x?: unknown; y?: unknown };
  return typeof x === 'number' && Number.isFinite(x) && typeof y === 'number' && Number.isFinite(y) ? { x, y } : null;
}

export interface MenuPlacement {
  left: number;
  width: number;
  maxHeight: number;
  /** Below the button: the menu's top edge; above it: the distance of its bottom edge from the viewport's bottom. */
  top?: number;
  bottom?: number;
}

export function menuPlacement(button: Point, vp: Size): MenuPlacement {
  const width = Math.min(MENU_MAX_W, Math.max(MENU_MIN_W, vp.width - 2 * FAB_EDGE));
  const centred = button.x + FAB_SIZE / 2 - width / 2;
  const left = Math.max(FAB_EDGE, Math.min(centred, vp.width - width - FAB_EDGE));
  const buttonBottom = button.y + FAB_SIZE;
  const room = Math.max(0, vp.height - 2 * FAB_EDGE);
  if (button.y + FAB_SIZE / 2 < vp.height / 2) {
    const maxHeight = Math.min(room, Math.max(MENU_MIN_H, vp.height - buttonBottom - 24));
    const top = Math.max(FAB_EDGE, Math.min(buttonBottom + MENU_GAP, vp.height - FAB_EDGE - maxHeight));
    return { left, width, maxHeight, top };
  }
  const maxHeight = Math.min(room, Math.max(MENU_MIN_H, button.y - 24));
  const edge = Math.min(vp.height - FAB_EDGE, Math.max(FAB_EDGE + maxHeight, button.y - MENU_GAP));
  return { left, width, maxHeight, bottom: vp.height - edge };
}

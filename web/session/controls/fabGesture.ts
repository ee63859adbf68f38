// The floating button's press: a hold starts a drag, an early move cancels it, a quick release taps.
import type { Point } from './fabGeometry';

/** Holding this long starts dragging (ms). */
export const FAB_HOLD_MS = 180;
/** A move beyond this in x or y before the hold ends cancels the drag (px). */
export const FAB_MOVE_CANCEL_PX = 8;
/** A release within this time, without movement or drag, toggles the menu (ms). */
export const FAB_TAP_MS = 250;

export type FabRelease = { kind: 'toggle' } | { kind: 'store'; position: Point } | { kind: 'none' };

interface Press {
  start: Point;
  origin: Point;
  at: number;
  moved: boolean;
  dragging: boolean;
  position: Point;
}

export class FabGesture {
  private press: Press | null = null;

  constructor(private readonly clamp: (p: Point) => Point) {}

  get dragging(): boolean {
    return !!this.press?.dragging;
  }

  /** A finger (or button) went down at `pointer` on the button placed at `origin`. */
  down(pointer: Point, origin: Point, at: number): void {
    this.press = { start: pointer, origin, at, moved: false, dragging: false, position: origin };
  }

  /** The hold timer ran out: dragging starts unless the press moved. True when it did. */
  hold(): boolean {
    const p = this.press;
    if (!p || p.moved || p.dragging) return false;
    p.dragging = true;
    return true;
  }

  /** The button's new place while dragging, else null. */
  move(pointer: Point): Point | null {
    const p = this.press;
    if (!p) return null;
    const dx = pointer.x - p.start.x;
    const dy = pointer.y - p.start.y;
    if (!p.dragging) {
      if (Math.abs(dx) > FAB_MOVE_CANCEL_PX || Math.abs(dy) > FAB_MOVE_CANCEL_PX) p.moved = true;
      return null;
    }
    p.position = this.clamp({ x: p.origin.x + dx, y: p.origin.y + dy });
    return p.position;
  }

  up(at: number): FabRelease {
    const p = this.press;
    this.press = null;
    if (!p) return { kind: 'none' };
    if (p.dragging) return { kind: 'store', position: p.position };
    if (!p.moved && at - p.at < FAB_TAP_MS) return { kind: 'toggle' };
    return { kind: 'none' };
  }

  cancel(): void {
    this.press = null;
  }
}

// Wheel events of the desktop window as wheel notches: a mouse wheel's detent is one notch, and a
// trackpad's many small deltas add up to notches instead of each giving one.

/** DOM wheel pixels taken as one notch: about one detent of a mouse wheel. */
export const WHEEL_PX_PER_NOTCH = 50;
/** Pixels of one line and one page for the other delta modes: three lines or an eighth of a page per notch. */
const MODE_PX = [1, WHEEL_PX_PER_NOTCH / 3, WHEEL_PX_PER_NOTCH * 8];

export class WheelNotches {
  private x = 0;
  private y = 0;

  /** Adds one event's deltas; answers the whole notches gathered on each axis (signed). */
  add(deltaX: number, deltaY: number, deltaMode = 0): { x: number; y: number } {
    const px = MODE_PX[deltaMode] ?? 1;
    const [x, nx] = gather(this.x, deltaX * px);
    const [y, ny] = gather(this.y, deltaY * px);
    this.x = x;
    this.y = y;
    return { x: nx, y: ny };
  }
}

/** The rest and the notches: turning back drops what was gathered the other way. */
function gather(acc: number, d: number): [number, number] {
  if (!Number.isFinite(d) || d === 0) return [acc, 0];
  const sum = Math.sign(acc) === -Math.sign(d) ? d : acc + d;
  const n = Math.trunc(sum / WHEEL_PX_PER_NOTCH);
  return [sum - n * WHEEL_PX_PER_NOTCH, n];
}

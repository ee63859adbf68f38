// Paint times of the last second: the measured frame rate is their count when read.

export const FRAME_WINDOW_MS = 1_000;

export class FrameWindow {
  private times: number[] = [];

  constructor(private readonly windowMs = FRAME_WINDOW_MS) {}

  add(t: number): number {
    this.times.push(t);
    return this.count(t);
  }

  count(t: number): number {
    let drop = 0;
    while (drop < this.times.length && t - this.times[drop] >= this.windowMs) drop++;
    if (drop) this.times.splice(0, drop);
    return this.times.length;
  }

  /** Monotonic time of the newest paint, or null. */
  last(): number | null {
    return this.times.length ? this.times[this.times.length - 1] : null;
  }
}

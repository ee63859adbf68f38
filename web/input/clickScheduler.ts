// Taps to clicks. A second left tap close in time and place answers "double" but still fires a
// single click, at the first tap's point: the remote system makes the double click out of two
// clicks, as with a real mouse, and wants them within a few pixels of each other.
import type { Clock } from './clock';
import { pageClock } from './clock';
import type { Point } from './geometry';
import type { MouseButton } from './inputEvent';

export type FireFn = (button: MouseButton, point: Point | null, count: number) => void;
export type TapKind = 'single' | 'double';

export class ClickScheduler {
  private last: { at: number; point: Point | null } | null = null;
  private forgetTimer: number | null = null;

  constructor(
    private readonly fire: FireFn,
    private readonly windowMs: () => number,
    private readonly nearPx: () => number,
    private readonly clock: Clock = pageClock,
  ) {}

  tap(button: MouseButton = 'Left', point: Point | null = null): TapKind {
    const windowMs = Math.min(550, Math.max(250, this.windowMs()));
    const pos = point ?? this.last?.point ?? null;
    if (button !== 'Left') {
      this.cancel();
      this.fire(button, pos, 1);
      return 'single';
    }
    const prev = this.last;
    const now = this.clock.now();
    if (prev && now - prev.at <= windowMs && this.near(prev.point, pos)) {
      this.cancel();
      this.fire('Left', prev.point ?? pos, 1);
      return 'double';
    }
    this.cancel();
    this.last = { at: now, point: pos };
    this.forgetTimer = this.clock.setTimeout(() => {
      this.forgetTimer = null;
      this.last = null;
    }, windowMs + 50);
    this.fire('Left', pos, 1);
    return 'single';
  }

  double(button: MouseButton = 'Left', point: Point | null = null): void {
    this.cancel();
    this.fire(button, point, 2);
  }

  cancel(): void {
    this.last = null;
    if (this.forgetTimer != null) {
      this.clock.clearTimeout(this.forgetTimer);
      this.forgetTimer = null;
    }
  }

  private near(a: Point | null, b: Point | null): boolean {
    if (!a || !b) return true;
    return Math.hypot(a.x - b.x, a.y - b.y) <= Math.max(12, this.nearPx());
  }
}

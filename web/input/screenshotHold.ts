// With input locked, a finger held still takes a screenshot on lift: pending for a moment, then
// active (the crosshair follows the finger); moving too far first drops it.
import type { Clock } from './clock';
import type { Point } from './geometry';
import type { Ref, TouchPoint } from './gestureSession';

export const SCREENSHOT_HOLD_MS = 300;
export const SCREENSHOT_CANCEL_PENDING_PX = 10;
export const SCREENSHOT_CANCEL_ACTIVE_PX = 20;

export interface HoldContext {
  screenshotTimer: Ref<number | null>;
  screenshotStart: Ref<Point | null>;
  setScreenshotPos(p: Point | null): void;
  setScreenshotActive(on: boolean): void;
}

export interface ScreenshotHold {
  readonly state: 'none' | 'pending' | 'active';
  start(t: TouchPoint): void;
  /** True when the hold took the move. */
  move(t: TouchPoint | undefined): boolean;
  end(): void;
}

export function createScreenshotHold(ctx: HoldContext, clock: () => Clock): ScreenshotHold {
  let hold: ScreenshotHold['state'] = 'none';

  const end = (): void => {
    if (ctx.screenshotTimer.current != null) clock().clearTimeout(ctx.screenshotTimer.current);
    ctx.screenshotTimer.current = null;
    ctx.screenshotStart.current = null;
    if (hold === 'active') ctx.setScreenshotActive(false);
    ctx.setScreenshotPos(null);
    hold = 'none';
  };

  return {
    get state() {
      return hold;
    },
    end,
    start(t) {
      end();
      hold = 'pending';
      ctx.screenshotStart.current = { x: t.clientX, y: t.clientY };
      ctx.screenshotTimer.current = clock().setTimeout(() => {
        ctx.screenshotTimer.current = null;
        if (hold !== 'pending') return;
        hold = 'active';
        ctx.setScreenshotActive(true);
        ctx.setScreenshotPos(ctx.screenshotStart.current);
      }, SCREENSHOT_HOLD_MS);
    },
    move(t) {
      if (hold === 'none' || !t) return false;
      const s = ctx.screenshotStart.current;
      if (!s) return false;
      const dx = Math.abs(t.clientX - s.x);
      const dy = Math.abs(t.clientY - s.y);
      const limit = hold === 'pending' ? SCREENSHOT_CANCEL_PENDING_PX : SCREENSHOT_CANCEL_ACTIVE_PX;
      if (dx > limit || dy > limit) end();
      else if (hold === 'active') ctx.setScreenshotPos({ x: t.clientX, y: t.clientY });
      return true;
    },
  };
}

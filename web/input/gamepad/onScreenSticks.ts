// The on-screen gamepad's two sticks: knob offsets to stick values, and a loop step at most
// every 16 ms that turns them into direction keys (left) and relative pointer motion (right).
import { type JoystickScheme, stickDirections, stickToMouse } from './bindings';

export const STICK_BASE_PX = 100;
export const STICK_KNOB_PX = 30;
export const STICK_TRAVEL_PX = 35;
export const SCREEN_STICK_THRESHOLD = 0.2;
export const SCREEN_STICK_GAIN = 16;
export const STICK_STEP_MS = 16;

/** The knob offset from the stick centre, limited to the travel radius, and the stick value. */
export function knobFor(dx: number, dy: number): { x: number; y: number; vx: number; vy: number } {
  const d = Math.hypot(dx, dy);
  const k = d > STICK_TRAVEL_PX ? STICK_TRAVEL_PX / d : 1;
  const x = dx * k;
  const y = dy * k;
  return { x, y, vx: x / STICK_TRAVEL_PX, vy: y / STICK_TRAVEL_PX };
}

export interface StickOutputs {
  onKeyDown(name: string): void;
  onKeyUp(name: string): void;
  onMouseRel?(dx: number, dy: number): void;
}

export class OnScreenSticks {
  left = { x: 0, y: 0 };
  right = { x: 0, y: 0 };
  private held = new Set<string>();
  private lastStepAt = -Infinity;

  constructor(
    private readonly out: StickOutputs,
    private readonly scheme: () => JoystickScheme,
  ) {}

  /** One loop turn; does nothing within 16 ms of the last one that acted. */
  step(now: number): void {
    if (now - this.lastStepAt < STICK_STEP_MS) return;
    this.lastStepAt = now;
    const wanted = new Set<string>(stickDirections(this.left.x, this.left.y, SCREEN_STICK_THRESHOLD, this.scheme()));
    for (const n of this.held) if (!wanted.has(n)) this.out.onKeyUp(n);
    for (const n of wanted) if (!this.held.has(n)) this.out.onKeyDown(n);
    this.held = wanted;
    if (this.out.onMouseRel) {
      const m = stickToMouse(this.right.x, this.right.y, 0.15, SCREEN_STICK_GAIN);
      if (m.dx !== 0 || m.dy !== 0) this.out.onMouseRel(m.dx, m.dy);
    }
  }

  active(): boolean {
    return this.left.x !== 0 || this.left.y !== 0 || this.right.x !== 0 || this.right.y !== 0;
  }

  /** Both sticks centred and every held direction released. */
  releaseAll(): void {
    this.left = { x: 0, y: 0 };
    this.right = { x: 0, y: 0 };
    for (const n of this.held) this.out.onKeyUp(n);
    this.held = new Set();
    this.lastStepAt = -Infinity;
  }

  heldNames(): string[] {
    return [...this.held];
  }
}

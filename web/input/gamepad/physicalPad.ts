// A physical gamepad polled once per animation frame: button edges and left-stick directions
// become key presses, the right stick relative pointer motion; presses can rumble.
import { type InputEvent, keyDown, keyUp, mouseMoveRel } from '../inputEvent';
import { type Bindings, directionCode, type JoystickScheme, PAD_BUTTONS, stickDirections, stickToMouse } from './bindings';

export const PAD_STICK_THRESHOLD = 0.25;
export const PAD_STICK_GAIN = 14;
export const RUMBLE_MS = 35;
export const RUMBLE_MIN_GAP_MS = 80;
export const RUMBLE_WEAK = 0.3;
export const RUMBLE_STRONG = 0.45;
/** A, B, X, Y, L1, R1 and Start rumble when pressed. */
const RUMBLE_BUTTONS = new Set([0, 1, 2, 3, 4, 5, 9]);

export interface GamepadButtonLike {
  pressed: boolean;
  value: number;
}

export interface GamepadLike {
  id: string;
  connected?: boolean;
  buttons: readonly GamepadButtonLike[];
  axes: readonly number[];
  vibrationActuator?: { playEffect?(type: string, params: Record<string, number>): unknown } | null;
  hapticActuators?: ReadonlyArray<{ pulse?(value: number, duration: number): unknown }>;
}

/** The first connected pad of the platform's list, empty slots skipped. */
export function firstPad(list: ArrayLike<GamepadLike | null> | null | undefined): GamepadLike | null {
  if (!list) return null;
  for (let i = 0; i < list.length; i++) {
    const p = list[i];
    if (p && p.connected !== false) return p;
  }
  return null;
}

export function rumble(pad: GamepadLike, durationMs: number, weak: number, strong: number): void {
  try {
    const v = pad.vibrationActuator;
    if (v && typeof v.playEffect === 'function') {
      void Promise.resolve(
        v.playEffect('dual-rumble', { startDelay: 0, duration: durationMs, weakMagnitude: weak, strongMagnitude: strong }),
      ).catch(() => {});
      return;
    }
    const h = pad.hapticActuators?.[0];
    if (h && typeof h.pulse === 'function') void Promise.resolve(h.pulse(strong, durationMs)).catch(() => {});
  } catch {
    // rumble the pad does not support is skipped
  }
}

export interface PadPollerOptions {
  bindings(): Bindings;
  scheme(): JoystickScheme;
  rumble(): boolean;
  now?(): number;
}

export class PadPoller {
  private prev: boolean[] = [];
  /** The code each held button pressed: its release sends that one even if the bindings changed since. */
  private downCodes: Array<string | undefined> = [];
  private stickKeys = new Set<string>();
  private lastRumbleAt = -Infinity;

  constructor(private readonly opts: PadPollerOptions) {}

  /** One frame: the events of the pad's changes since the previous frame, in order. */
  step(pad: GamepadLike): InputEvent[] {
    const events: InputEvent[] = [];
    const bindings = this.opts.bindings();
    const pressed = PAD_BUTTONS.map((_, i) => {
      const b = pad.buttons[i];
      return !!b && (b.pressed || b.value >= 0.5);
    });
    let rumbleNow = false;
    pressed.forEach((down, i) => {
      const was = this.prev[i] ?? false;
      if (down === was) return;
      if (down && RUMBLE_BUTTONS.has(i)) rumbleNow = true;
      if (down) {
        const code = bindings[PAD_BUTTONS[i]];
        this.downCodes[i] = code || undefined;
        if (code) events.push(keyDown(code));
      } else {
        const code = this.downCodes[i];
        this.downCodes[i] = undefined;
        if (code) events.push(keyUp(code));
      }
    });
    this.prev = pressed;

    const scheme = this.opts.scheme();
    const wanted = new Set(
      stickDirections(pad.axes[0] ?? 0, pad.axes[1] ?? 0, PAD_STICK_THRESHOLD, scheme).map((d) => directionCode(d, scheme)),
    );
    for (const code of this.stickKeys) if (!wanted.has(code)) events.push(keyUp(code));
    for (const code of wanted) if (!this.stickKeys.has(code)) events.push(keyDown(code));
    this.stickKeys = wanted;

    const m = stickToMouse(pad.axes[2] ?? 0, pad.axes[3] ?? 0, 0.15, PAD_STICK_GAIN);
    if (m.dx !== 0 || m.dy !== 0) events.push(mouseMoveRel(m.dx, m.dy));

    if (rumbleNow && this.opts.rumble()) {
      const now = (this.opts.now ?? Date.now)();
      if (now - this.lastRumbleAt > RUMBLE_MIN_GAP_MS) {
        this.lastRumbleAt = now;
        rumble(pad, RUMBLE_MS, RUMBLE_WEAK, RUMBLE_STRONG);
      }
    }
    return events;
  }

  /** The pad went away: releases for the keys the stick and the buttons still hold; the state starts over. */
  release(): InputEvent[] {
    const events: InputEvent[] = [...this.stickKeys].map(keyUp);
    for (const code of this.downCodes) if (code) events.push(keyUp(code));
    this.stickKeys = new Set();
    this.prev = [];
    this.downCodes = [];
    return events;
  }
}

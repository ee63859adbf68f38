// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type InputEvent } from '../inputEvent';
import { fakeTimerClock } from '../testing/fakeClock';
import { short } from '../testing/touchRig';
import {
  applyGamepadPreset,
  bindingSummary,
  BINDINGS_KEY,
  DEFAULT_BINDINGS,
  directionCode,
  type JoystickScheme,
  loadGamepadBindings,
  loadGamepadPreset,
  loadJoystickScheme,
  stickToMouse,
  toKeyCode,
} from './bindings';
import { OnScreenSticks, knobFor } from './onScreenSticks';
import { startPadLoop } from './padLoop';
import type { GamepadButtonLike, GamepadLike } from './physicalPad';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** A standard pad whose buttons and axes the test sets; navigator.getGamepads lists it with an empty slot first. */
function fakePad() {
  const pad = {
    id: 'Fake Pad (STANDARD GAMEPAD Vendor: 045e)',
    connected: true,
    buttons: Array.from({ length: 17 }, (): GamepadButtonLike => ({ pressed: false, value: 0 })),
    axes: [0, 0, 0, 0],
    vibrationActuator: { playEffect: vi.fn(async () => 'complete') },
  } satisfies GamepadLike & Record<string, unknown>;
  const slots: Array<GamepadLike | null> = [null, pad];
  vi.stubGlobal('navigator', { ...navigator, getGamepads: () => slots });
  return { pad, slots };
}

function padRig(opts: { scheme?: JoystickScheme; rumble?: boolean } = {}) {
  const frames: string[][] = [];
  const presence: unknown[] = [];
  const loop = startPadLoop({
    getGamepads: () => navigator.getGamepads() as unknown as ArrayLike<GamepadLike | null>,
    clock: fakeTimerClock,
    bindings: () => loadGamepadBindings(),
    scheme: () => opts.scheme ?? 'wasd',
    rumble: () => opts.rumble ?? true,
    onEvents: (es: InputEvent[]) => frames.push(es.map(short)),
    onPresence: (p) => presence.push(p),
  });
  const frame = (n = 1) => vi.advanceTimersByTime(16 * n);
  return { loop, frames, presence, frame, all: () => frames.flat() };
}

describe('physical gamepad', () => {
  it('A with the default bindings presses and releases Space', () => {
    const { pad } = fakePad();
    const r = padRig();
    pad.buttons[0] = { pressed: true, value: 1 };
    r.frame();
    r.frame();
    pad.buttons[0] = { pressed: false, value: 0 };
    r.frame();
    expect(r.frames).toEqual([['K+ Space'], ['K- Space']]);
    expect(r.presence).toEqual([{ connected: true, padId: 'Fake Pad (STANDARD GAMEPAD Vendor: 045e)' }]);
  });

  it('a trigger pulled halfway counts as pressed', () => {
    const { pad } = fakePad();
    const r = padRig();
    pad.buttons[7] = { pressed: false, value: 0.5 };
    r.frame();
    expect(r.all()).toEqual(['K+ ControlLeft']);
  });

  it.each<[JoystickScheme, string]>([
    ['wasd', 'KeyW'],
    ['arrows', 'ArrowUp'],
  ])('the left stick up in the %s scheme holds %s until it returns', (scheme, code) => {
    const { pad } = fakePad();
    const r = padRig({ scheme });
    pad.axes[1] = -0.5;
    r.frame(3);
    pad.axes[1] = 0;
    r.frame();
    expect(r.all()).toEqual([`K+ ${code}`, `K- ${code}`]);
  });

  it('a diagonal releases the direction it left and presses the new one', () => {
    const { pad } = fakePad();
    const r = padRig();
    pad.axes[0] = 0.9;
    pad.axes[1] = -0.9;
    r.frame();
    pad.axes[0] = -0.9;
    r.frame();
    expect(r.frames).toEqual([['K+ KeyD', 'K+ KeyW'], ['K- KeyD', 'K+ KeyA']]);
  });

  it('the right stick moves the pointer every frame, nothing inside the dead zone', () => {
    const { pad } = fakePad();
    const r = padRig();
    pad.axes[2] = 1;
    r.frame(3);
    pad.axes[2] = 0.1;
    pad.axes[3] = 0.1;
    r.frame(2);
    expect(r.frames).toEqual([['R 14,0'], ['R 14,0'], ['R 14,0']]);
  });

  it('rumbles on a face button press, at most once per 80 ms, and not with the switch off', () => {
    const { pad } = fakePad();
    const r = padRig();
    const press = (i: number, on: boolean) => (pad.buttons[i] = { pressed: on, value: on ? 1 : 0 });
    press(0, true);
    r.frame();
    press(1, true);
    r.frame();
    press(6, true); // L2 does not rumble
    r.frame(6);
    press(2, true);
    r.frame();
    expect(pad.vibrationActuator.playEffect.mock.calls).toEqual([
      ['dual-rumble', { startDelay: 0, duration: 35, weakMagnitude: 0.3, strongMagnitude: 0.45 }],
      ['dual-rumble', { startDelay: 0, duration: 35, weakMagnitude: 0.3, strongMagnitude: 0.45 }],
    ]);
    r.loop.stop();
    const quiet = fakePad();
    const r2 = padRig({ rumble: false });
    quiet.pad.buttons[0] = { pressed: true, value: 1 };
    r2.frame();
    expect(quiet.pad.vibrationActuator.playEffect).not.toHaveBeenCalled();
  });

  it('a disconnect releases the keys the pad held', () => {
    const { pad, slots } = fakePad();
    const r = padRig();
    pad.axes[1] = -1;
    pad.buttons[4] = { pressed: true, value: 1 };
    r.frame();
    slots[1] = null;
    r.loop.presenceChanged();
    r.frame();
    expect(r.frames).toEqual([['K+ KeyQ', 'K+ KeyW'], ['K- KeyW', 'K- KeyQ']]);
    expect(r.presence.at(-1)).toEqual({ connected: false, padId: null });
  });

  it.each<[string, (r: ReturnType<typeof padRig>, slots: Array<GamepadLike | null>) => void]>([
    ['released', (r) => r.frame()],
    [
      'disconnected',
      (r, slots) => {
        slots[1] = null;
        r.loop.presenceChanged();
      },
    ],
  ])('a button held across a preset change is %s with the key it pressed', (_, end) => {
    const { pad, slots } = fakePad();
    const r = padRig();
    pad.buttons[6] = { pressed: true, value: 1 };
    r.frame();
    applyGamepadPreset('action');
    pad.buttons[6] = { pressed: false, value: 0 };
    end(r, slots);
    expect(r.all()).toEqual(['K+ ShiftLeft', 'K- ShiftLeft']);
  });

  it('asks for animation frames only while a pad is present', () => {
    const slots: Array<GamepadLike | null> = [];
    vi.stubGlobal('navigator', { ...navigator, getGamepads: () => slots });
    let asked = 0;
    const clock = { ...fakeTimerClock, requestFrame: (fn: (t: number) => void) => (asked++, fakeTimerClock.requestFrame(fn)) };
    const frames: string[][] = [];
    const loop = startPadLoop({
      getGamepads: () => navigator.getGamepads() as unknown as ArrayLike<GamepadLike | null>,
      clock,
      bindings: () => DEFAULT_BINDINGS,
      scheme: () => 'wasd',
      rumble: () => false,
      onEvents: (es) => frames.push(es.map(short)),
      onPresence: () => {},
    });
    vi.advanceTimersByTime(160);
    expect(asked).toBe(0);
    const { pad } = fakePad(); // the platform's connected event
    loop.presenceChanged();
    pad.buttons[0] = { pressed: true, value: 1 };
    vi.advanceTimersByTime(16 * 3);
    expect(asked).toBe(4);
    expect(frames).toEqual([['K+ Space']]);
    vi.stubGlobal('navigator', { ...navigator, getGamepads: () => [] });
    vi.advanceTimersByTime(16);
    expect(frames).toEqual([['K+ Space'], ['K- Space']]);
    const after = asked;
    vi.advanceTimersByTime(160);
    expect(asked).toBe(after);
    loop.stop();
  });

  it('without the Gamepad API no pad is ever connected', () => {
    vi.stubGlobal('navigator', { ...navigator, getGamepads: undefined });
    const r = startPadLoop({
      getGamepads: () => (navigator.getGamepads as unknown as () => null)(),
      clock: fakeTimerClock,
      bindings: () => DEFAULT_BINDINGS,
      scheme: () => 'wasd',
      rumble: () => true,
      onEvents: () => {
        throw new Error('no events expected');
      },
      onPresence: () => {},
    });
    vi.advanceTimersByTime(100);
    r.stop();
  });
});

describe('on-screen sticks', () => {
  it('a right stick pushed fully right sends 16 px to the right about every 16 ms', () => {
    const moves: Array<[number, number]> = [];
    const sticks = new OnScreenSticks({ onKeyDown: () => {}, onKeyUp: () => {}, onMouseRel: (dx, dy) => moves.push([dx, dy]) }, () => 'wasd');
    const k = knobFor(80, 0);
    expect(k).toEqual({ x: 35, y: 0, vx: 1, vy: 0 });
    sticks.right = { x: k.vx, y: k.vy };
    for (let t = 0; t < 64; t += 4) sticks.step(t);
    expect(moves).toEqual([
      [16, 0],
      [16, 0],
      [16, 0],
      [16, 0],
    ]);
  });

  it('the left stick holds direction names and releases them all on close', () => {
    const log: string[] = [];
    const sticks = new OnScreenSticks({ onKeyDown: (n) => log.push(`+${n}`), onKeyUp: (n) => log.push(`-${n}`) }, () => 'arrows');
    sticks.left = { x: 0.5, y: 0.5 };
    sticks.step(0);
    sticks.step(5);
    sticks.left = { x: 0.1, y: 0.5 };
    sticks.step(20);
    sticks.releaseAll();
    expect(log).toEqual(['+Right', '+Down', '-Right', '-Down']);
  });
});

describe('bindings and presets', () => {
  it('choosing moba stores its bindings, the wasd scheme and the id', () => {
    const got = applyGamepadPreset('moba');
    expect(got.joystick).toBe('wasd');
    expect(loadGamepadPreset()).toBe('moba');
    expect(loadJoystickScheme()).toBe('wasd');
    expect(loadGamepadBindings()).toEqual({ ...got.bindings });
    expect(got.bindings.Y).toBe('KeyW');
    expect(got.bindings.Select).toBe('Tab');
    got.bindings.A = 'KeyZ';
    expect(loadGamepadBindings().A).toBe('Space');
  });

  it.each<[string, string | null, Partial<typeof DEFAULT_BINDINGS>]>([
    ['absent', null, {}],
    ['unreadable', '{oops', {}],
    ['an array', '["KeyZ"]', {}],
    ['partly overridden', '{"A":"KeyZ","B":"","X":5}', { A: 'KeyZ' }],
  ])('stored bindings %s', (_, stored, over) => {
    if (stored != null) localStorage.setItem(BINDINGS_KEY, stored);
    expect(loadGamepadBindings()).toEqual({ ...DEFAULT_BINDINGS, ...over });
  });

  it('unknown stored preset and scheme give fps and wasd', () => {
    localStorage.setItem('dravik/gamepadPreset', 'racing');
    localStorage.setItem('dravik/gamepadJoystick', 'dpad');
    expect(loadGamepadPreset()).toBe('fps');
    expect(loadJoystickScheme()).toBe('wasd');
  });

  it('summarises with short key names', () => {
    expect(bindingSummary(DEFAULT_BINDINGS)).toBe('A=空格 B=E X=F Y=R');
    expect(bindingSummary({ ...DEFAULT_BINDINGS, A: 'Escape', B: 'ShiftRight', X: 'Digit4', Y: 'ControlLeft' })).toBe(
      'A=Esc B=Shift X=4 Y=Ctrl',
    );
  });

  it.each<[string, JoystickScheme, string]>([
    ['W', 'wasd', 'KeyW'],
    ['W', 'arrows', 'ArrowUp'],
    ['Left', 'wasd', 'ArrowLeft'],
    ['Q', 'wasd', 'Space'],
    ['Q', 'arrows', 'KeyQ'],
  ])('directionCode(%s, %s) = %s', (name, scheme, code) => {
    expect(directionCode(name, scheme)).toBe(code);
  });

  it.each<[string, string]>([
    ['KeyE', 'KeyE'],
    ['ShiftLeft', 'ShiftLeft'],
    ['Escape', 'Escape'],
    ['S', 'KeyS'],
    ['Down', 'ArrowDown'],
    ['Backspace', 'Backspace'],
    ['F5', 'F5'],
    ['Minus', 'Minus'],
    ['NumpadEnter', 'NumpadEnter'],
  ])('toKeyCode(%s) = %s', (name, code) => {
    expect(toKeyCode(name, 'wasd')).toBe(code);
  });

  it('stickToMouse scales beyond the dead zone', () => {
    expect(stickToMouse(0, -1)).toEqual({ dx: 0, dy: -14 });
    expect(stickToMouse(0.575, 0)).toEqual({ dx: 7, dy: 0 });
    expect(stickToMouse(0, 0)).toEqual({ dx: 0, dy: 0 });
  });
});

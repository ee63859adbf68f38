// Gamepad buttons to keyboard keys: the defaults, the four presets, their storage, stick helpers.
import { readJson, readText, writeJson, writeText } from '../../shared/lib/storage';

/** The ten buttons by their index in the standard gamepad layout. */
export const PAD_BUTTONS = ['A', 'B', 'X', 'Y', 'L1', 'R1', 'L2', 'R2', 'Select', 'Start'] as const;
export type PadButton = (typeof PAD_BUTTONS)[number];
export type Bindings = Record<PadButton, string>;
export type JoystickScheme = 'wasd' | 'arrows';
export type PresetId = 'fps' | 'action' | 'moba' | 'arrows';

export const BINDINGS_KEY = 'dravik/gamepadBindings';
export const PRESET_KEY = 'dravik/gamepadPreset';
export const JOYSTICK_KEY = 'dravik/gamepadJoystick';
export const GAMEPAD_TIP_KEY = 'dravik/gamepadTip/v1';
export const PHYSICAL_PAD_KEY = 'dravik/physicalPad';
export const PAD_RUMBLE_KEY = 'dravik/padRumble';

export const DEFAULT_BINDINGS: Readonly<Bindings> = Object.freeze({
  A: 'Space',
  B: 'KeyE',
  X: 'KeyF',
  Y: 'KeyR',
  L1: 'KeyQ',
  R1: 'Tab',
  L2: 'ShiftLeft',
  R2: 'ControlLeft',
  Select: 'Enter',
  Start: 'Escape',
});

export interface GamepadPreset {
  id: PresetId;
  name: string;
  shortName: string;
  description: string;
  joystick: JoystickScheme;
  bindings: Readonly<Bindings>;
}

const b = (A: string, B: string, X: string, Y: string, L1: string, R1: string, L2: string, R2: string, Start: string, Select: string): Bindings => ({
  A,
  B,
  X,
  Y,
  L1,
  R1,
  L2,
  R2,
  Select,
  Start,
});

const PRESETS: readonly GamepadPreset[] = Object.freeze([
  {
    id: 'fps',
    name: 'FPS 射击',
    shortName: 'FPS',
    description: '左摇杆 WASD · 右摇杆视角 · A 跳 · L2 冲刺',
    joystick: 'wasd',
    bindings: b('Space', 'KeyE', 'KeyF', 'KeyR', 'KeyQ', 'Tab', 'ShiftLeft', 'ControlLeft', 'Escape', 'Enter'),
  },
  {
    id: 'action',
    name: '动作冒险',
    shortName: '动作',
    description: '左摇杆 WASD · JKL 攻击 · Shift 闪避',
    joystick: 'wasd',
    bindings: b('Space', 'KeyK', 'KeyJ', 'KeyL', 'ShiftLeft', 'KeyU', 'KeyI', 'KeyO', 'Escape', 'Enter'),
  },
  {
    id: 'moba',
    name: 'MOBA / 技能',
    shortName: 'MOBA',
    description: '左摇杆 WASD · QWER 技能 · 空格闪现',
    joystick: 'wasd',
    bindings: b('Space', 'KeyD', 'KeyQ', 'KeyW', 'KeyE', 'KeyR', 'KeyF', 'KeyB', 'Escape', 'Tab'),
  },
  {
    id: 'arrows',
    name: '方向键',
    shortName: '方向',
    description: '左摇杆方向键 · 空格确认 · Esc 返回',
    joystick: 'arrows',
    bindings: b('Space', 'Escape', 'KeyZ', 'KeyX', 'KeyA', 'KeyS', 'ShiftLeft', 'ControlLeft', 'Escape', 'Enter'),
  },
]);

export const gamepadPresets = (): readonly GamepadPreset[] => PRESETS;

/** The toast names of the presets chosen in a session. */
export const PRESET_TOAST_NAMES: Readonly<Record<PresetId, string>> = Object.freeze({
  fps: 'FPS',
  action: '动作',
  moba: 'MOBA',
  arrows: '方向键',
});

export function loadGamepadBindings(): Bindings {
  const out: Bindings = { ...DEFAULT_BINDINGS };
  const raw = readJson(BINDINGS_KEY);
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const k of PAD_BUTTONS) {
    const v = (raw as Record<string, unknown>)[k];
    if (typeof v === 'string' && v !== '') out[k] = v;
  }
  return out;
}

export const saveGamepadBindings = (bindings: Bindings): void => writeJson(BINDINGS_KEY, bindings);

export function loadGamepadPreset(): PresetId | 'custom' {
  const v = readText(PRESET_KEY);
  return v === 'action' || v === 'moba' || v === 'arrows' || v === 'custom' ? v : 'fps';
}

export const saveGamepadPreset = (id: PresetId | 'custom'): void => writeText(PRESET_KEY, id);

export const loadJoystickScheme = (): JoystickScheme => (readText(JOYSTICK_KEY) === 'arrows' ? 'arrows' : 'wasd');
export const saveJoystickScheme = (s: JoystickScheme): void => writeText(JOYSTICK_KEY, s);

/** Stores the preset's bindings, stick scheme and id; answers a copy of both. */
export function applyGamepadPreset(id: PresetId): { bindings: Bindings; joystick: JoystickScheme } {
  const p = PRESETS.find((x) => x.id === id) ?? PRESETS[0];
  const bindings = { ...p.bindings };
  saveGamepadBindings(bindings);
  saveJoystickScheme(p.joystick);
  saveGamepadPreset(p.id);
  return { bindings, joystick: p.joystick };
}

export const readPhysicalPad = (): boolean => readText(PHYSICAL_PAD_KEY) !== '0';
export const readPadRumble = (): boolean => readText(PAD_RUMBLE_KEY) !== '0';

function shortKey(code: string): string {
  if (code === 'Space') return '空格';
  if (code === 'Escape') return 'Esc';
  if (code === 'ShiftLeft' || code === 'ShiftRight') return 'Shift';
  if (code === 'ControlLeft' || code === 'ControlRight') return 'Ctrl';
  if (code.startsWith('Key')) return code.slice(3);
  if (code.startsWith('Digit')) return code.slice(5);
  return code;
}

export const bindingSummary = (bi: Bindings): string =>
  `A=${shortKey(bi.A)} B=${shortKey(bi.B)} X=${shortKey(bi.X)} Y=${shortKey(bi.Y)}`;

export type Direction = 'W' | 'A' | 'S' | 'D' | 'Up' | 'Left' | 'Down' | 'Right';

export function stickDirections(x: number, y: number, threshold: number, scheme: JoystickScheme): Direction[] {
  const arrows = scheme === 'arrows';
  const out: Direction[] = [];
  if (x > threshold) out.push(arrows ? 'Right' : 'D');
  else if (x < -threshold) out.push(arrows ? 'Left' : 'A');
  if (y < -threshold) out.push(arrows ? 'Up' : 'W');
  else if (y > threshold) out.push(arrows ? 'Down' : 'S');
  return out;
}

const ARROWS: Record<string, string> = {
  W: 'ArrowUp',
  Up: 'ArrowUp',
  A: 'ArrowLeft',
  Left: 'ArrowLeft',
  S: 'ArrowDown',
  Down: 'ArrowDown',
  D: 'ArrowRight',
  Right: 'ArrowRight',
};

export function directionCode(name: string, scheme: JoystickScheme): string {
  if (scheme === 'arrows' || name === 'Up' || name === 'Down' || name === 'Left' || name === 'Right') {
    return ARROWS[name] ?? `Key${name}`;
  }
  return name === 'W' || name === 'A' || name === 'S' || name === 'D' ? `Key${name}` : 'Space';
}

const DIRECTION_NAMES = new Set(['W', 'A', 'S', 'D', 'Up', 'Left', 'Down', 'Right']);

/** A binding or a direction name as a key code. */
export function toKeyCode(name: string, scheme: JoystickScheme): string {
  if (/^(Key|Digit|Arrow|Shift|Control|Alt|Meta)/.test(name) || ['Space', 'Tab', 'Enter', 'Escape'].includes(name)) return name;
  // Any other code the editor captured (Backspace, F1, Minus…) is sent as it is, not as Space.
  if (name.length > 1 && !DIRECTION_NAMES.has(name)) return name;
  return directionCode(name, scheme);
}

export function stickToMouse(x: number, y: number, deadZone = 0.15, gain = 14): { dx: number; dy: number } {
  const m = Math.hypot(x, y);
  if (!(m >= deadZone) || m === 0) return { dx: 0, dy: 0 };
  const k = ((m - deadZone) / (1 - deadZone)) * gain;
  return { dx: Math.round((x / m) * k) || 0, dy: Math.round((y / m) * k) || 0 };
}

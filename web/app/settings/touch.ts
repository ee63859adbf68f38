// Touch settings written by the settings page; numbers are stored as decimal text and clamped when read.
import { readText, writeText } from '../lib/storage';
import { readTouchMode, type TouchMode } from './settings';

export const touchKeys = Object.freeze({
  touchMode: 'dravik/touchMode',
  pointerSensitivity: 'dravik/pointerSensitivity',
  doubleClickMs: 'dravik/doubleClickMs',
  longPressMs: 'dravik/longPressMs',
  wheelSensitivity: 'dravik/wheelSensitivity',
  smartMouse: 'dravik/smartMouse',
  doubleTapLock: 'dravik/doubleTapLock',
} as const);

interface Range {
  key: string;
  fallback: number;
  min: number;
  max: number;
}

export const touchRanges = Object.freeze({
  pointerSensitivity: { key: touchKeys.pointerSensitivity, fallback: 1.65, min: 0.8, max: 4 },
  doubleClickMs: { key: touchKeys.doubleClickMs, fallback: 380, min: 250, max: 600 },
  longPressMs: { key: touchKeys.longPressMs, fallback: 480, min: 300, max: 900 },
  wheelSensitivity: { key: touchKeys.wheelSensitivity, fallback: 1, min: 0.5, max: 2 },
} satisfies Record<string, Range>);

export function readClamped(r: Range): number {
  const v = readText(r.key);
  if (v == null || v.trim() === '') return r.fallback;
  const n = Number(v);
  if (!Number.isFinite(n)) return r.fallback;
  return Math.min(r.max, Math.max(r.min, n));
}

export const readPointerSensitivity = (): number => readClamped(touchRanges.pointerSensitivity);
export const readDoubleClickMs = (): number => readClamped(touchRanges.doubleClickMs);
export const readLongPressMs = (): number => readClamped(touchRanges.longPressMs);
export const readWheelSensitivity = (): number => readClamped(touchRanges.wheelSensitivity);
/** Stored "true"/"false"; anything but "false" is on. */
export const readSmartMouse = (): boolean => readText(touchKeys.smartMouse) !== 'false';
export const readDoubleTapLock = (): boolean => readText(touchKeys.doubleTapLock) !== 'false';

export interface TouchSettings {
  touchMode: TouchMode;
  pointerSensitivity: number;
  doubleClickMs: number;
  longPressMs: number;
  wheelSensitivity: number;
  smartMouse: boolean;
  doubleTapLock: boolean;
}

export function readTouchSettings(): TouchSettings {
  return {
    touchMode: readTouchMode(),
    pointerSensitivity: readPointerSensitivity(),
    doubleClickMs: readDoubleClickMs(),
    longPressMs: readLongPressMs(),
    wheelSensitivity: readWheelSensitivity(),
    smartMouse: readSmartMouse(),
    doubleTapLock: readDoubleTapLock(),
  };
}

/** Stores only the fields given and answers the merged record. */
export function writeTouchSettings(patch: Partial<TouchSettings>): TouchSettings {
  for (const [field, value] of Object.entries(patch) as Array<[keyof TouchSettings, TouchSettings[keyof TouchSettings]]>) {
    if (value === undefined) continue;
    writeText(touchKeys[field], typeof value === 'boolean' ? (value ? 'true' : 'false') : String(value));
  }
  return readTouchSettings();
}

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
  /** Three-finger tap flips the left-drag lock. */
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

const clamp = (v: number, r: Range): number => Math.min(r.max, Math.max(r.min, v));

/** Stores only the valid fields given (numbers clamped) and answers the merged record. */
export function writeTouchSettings(patch: Partial<TouchSettings>): TouchSettings {
  if (patch.touchMode === 'pointer' || patch.touchMode === 'direct') writeText(touchKeys.touchMode, patch.touchMode);
  for (const k of ['pointerSensitivity', 'doubleClickMs', 'longPressMs', 'wheelSensitivity'] as const) {
    const v = patch[k];
    if (typeof v === 'number' && Number.isFinite(v)) writeText(touchRanges[k].key, String(clamp(v, touchRanges[k])));
  }
  if (typeof patch.smartMouse === 'boolean') writeText(touchKeys.smartMouse, String(patch.smartMouse));
  if (typeof patch.doubleTapLock === 'boolean') writeText(touchKeys.doubleTapLock, String(patch.doubleTapLock));
  return readTouchSettings();
}

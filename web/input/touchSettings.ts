// The seven touch settings as one record: read clamped, written field by field.
import { readTouchMode, type TouchMode } from '../app/settings/settings';
import {
  readDoubleClickMs,
  readDoubleTapLock,
  readLongPressMs,
  readPointerSensitivity,
  readSmartMouse,
  readWheelSensitivity,
  touchKeys,
  touchRanges,
} from '../app/settings/touch';
import { writeText } from '../app/lib/storage';

export interface TouchSettings {
  touchMode: TouchMode;
  pointerSensitivity: number;
  doubleClickMs: number;
  longPressMs: number;
  wheelSensitivity: number;
  smartMouse: boolean;
  /** Three-finger tap flips the left-drag lock (stored as dravik/doubleTapLock). */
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

const clamp = (v: number, r: { min: number; max: number }) => Math.min(r.max, Math.max(r.min, v));

/** Stores only the given fields (numbers clamped) and answers the merged record. */
export function writeTouchSettings(partial: Partial<TouchSettings>): TouchSettings {
  if (partial.touchMode === 'pointer' || partial.touchMode === 'direct') writeText(touchKeys.touchMode, partial.touchMode);
  for (const k of ['pointerSensitivity', 'doubleClickMs', 'longPressMs', 'wheelSensitivity'] as const) {
    const v = partial[k];
    if (typeof v === 'number' && Number.isFinite(v)) writeText(touchRanges[k].key, String(clamp(v, touchRanges[k])));
  }
  if (typeof partial.smartMouse === 'boolean') writeText(touchKeys.smartMouse, String(partial.smartMouse));
  if (typeof partial.doubleTapLock === 'boolean') writeText(touchKeys.doubleTapLock, String(partial.doubleTapLock));
  return readTouchSettings();
}

/** Finger travel per wheel notch before the round-trip adjustment. */
export const wheelBaseStep = (wheelSensitivity: number): number => Math.max(6, Math.round(10 / wheelSensitivity));

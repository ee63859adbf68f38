// The touch settings as one record (stored by the settings module) and the wheel step they give.
export { readTouchSettings, writeTouchSettings, type TouchSettings } from '../shared/settings/touch';

/** Finger travel per wheel notch before the round-trip adjustment. */
export const wheelBaseStep = (wheelSensitivity: number): number => Math.max(6, Math.round(10 / wheelSensitivity));

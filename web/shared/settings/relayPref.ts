// The relay-only preference: read leniently, always written "true" or "false".
import { writeText } from '../lib/storage';
import { readForceRelay, settingKeys } from './settings';

export const loadForceRelayPref = (): boolean => readForceRelay();

export function saveForceRelayPref(on: boolean): void {
  writeText(settingKeys.forceRelay, on ? 'true' : 'false');
}

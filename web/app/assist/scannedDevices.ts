// Devices added from a scanned code: newest first, one per short id, at most 20.
import { ownKey } from '../../shared/auth/accountKeys';
import { readCache, writeCache } from '../devices/deviceCache';

/** Each account's list is its own entry under this base. */
export const SCANNED_DEVICES_KEY = 'zarnik/scanned-devices-v1';
export const MAX_SCANNED = 20;

export interface ScannedDevice {
  shortId: string;
  deviceName: string;
  os: string;
  deviceId: string;
  addedAt: number;
}

export function loadScannedDevices(): ScannedDevice[] {
  const data = readCache<unknown>(ownKey(SCANNED_DEVICES_KEY));
  if (!Array.isArray(data)) return [];
  return data.filter((e): e is ScannedDevice => !!e && typeof e === 'object' && typeof (e as ScannedDevice).shortId === 'string');
}

export function addScannedDevice(entry: Omit<ScannedDevice, 'addedAt'>, now = Date.now()): ScannedDevice[] {
  const list = [{ ...entry, addedAt: now }, ...loadScannedDevices().filter((e) => e.shortId !== entry.shortId)].slice(
    0,
    MAX_SCANNED,
  );
  writeCache(ownKey(SCANNED_DEVICES_KEY), list);
  return list;
}

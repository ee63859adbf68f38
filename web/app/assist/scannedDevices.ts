// Devices added from a scanned code: newest first, one per short id, at most 20.
import { currentOwner, keyOf } from '../../shared/auth/accountKeys';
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

export function loadScannedDevices(owner = currentOwner()): ScannedDevice[] {
  const data = readCache<unknown>(keyOf(SCANNED_DEVICES_KEY, owner));
  if (!Array.isArray(data)) return [];
  return data.filter((e): e is ScannedDevice => !!e && typeof e === 'object' && typeof (e as ScannedDevice).shortId === 'string');
}

/** Files the device under `owner`, the account that scanned it. */
export function addScannedDevice(entry: Omit<ScannedDevice, 'addedAt'>, now = Date.now(), owner = currentOwner()): ScannedDevice[] {
  const list = [{ ...entry, addedAt: now }, ...loadScannedDevices(owner).filter((e) => e.shortId !== entry.shortId)].slice(
    0,
    MAX_SCANNED,
  );
  writeCache(keyOf(SCANNED_DEVICES_KEY, owner), list);
  return list;
}

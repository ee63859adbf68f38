// The device list of the signed-in user, kept in local storage until the service answers again.
import { readJson, writeJson } from '../../shared/lib/storage';
import type { DeviceRecord } from '../../shared/device/identity';

export const cacheKeyFor = (userId: string | null | undefined): string => `zarnik/devices/${userId || 'anon'}`;

export function readCache<T = DeviceRecord[]>(key: string): T | null {
  const v = readJson(key) as { at?: unknown; data?: unknown } | null;
  if (!v || typeof v !== 'object' || Array.isArray(v) || typeof v.at !== 'number' || !('data' in v)) return null;
  return v.data as T;
}

export function writeCache(key: string, data: unknown): void {
  writeJson(key, { at: Date.now(), data });
}

/** The cached device list under `key`; data that is not a list of records reads as an empty list. */
export function readCachedDevices(key: string): DeviceRecord[] {
  const data = readCache<unknown>(key);
  if (!Array.isArray(data)) return [];
  return data.filter((d): d is DeviceRecord => !!d && typeof d === 'object');
}

// Wake-on-LAN: saved records, MAC bindings of devices, and waking through the native wol_send.
import { wolSend } from '../../shared/platform/commands';
import { errorText } from '../../shared/lib/errorText';
import { ownKey } from '../../shared/auth/accountKeys';
import { readJson, writeJson } from '../../shared/lib/storage';
import { WakeFailed } from './wolFailure';

// Each account's records and bindings are its own entries under these bases.
export const WOL_RECORDS_KEY = 'vorlith/wol-records-v1';
export const WOL_BINDINGS_KEY = 'vorlith/device-wol-bind-v1';
const MAX_RECORDS = 100;

export interface WolRecord {
  id: string;
  name: string;
  mac: string;
  broadcastAddr?: string;
}

export interface WolBinding {
  deviceId: string;
  mac: string;
  broadcastAddr?: string;
  updatedAt: number;
}

export const macDigits = (mac: string): string => mac.replace(/[^0-9a-fA-F]/g, '').toLowerCase();
/** Valid when exactly 12 hexadecimal digits remain once every other character is removed. */
export const isValidMac = (mac: string | null | undefined): boolean =>
  typeof mac === 'string' && macDigits(mac).length === 12;

export function loadWolRecords(): WolRecord[] {
  const v = readJson(ownKey(WOL_RECORDS_KEY));
  if (!Array.isArray(v)) return [];
  return v.filter(
    (r): r is WolRecord =>
      !!r && typeof r === 'object' && typeof r.id === 'string' && typeof r.name === 'string' && typeof r.mac === 'string',
  );
}

export function saveWolRecords(list: WolRecord[]): void {
  writeJson(ownKey(WOL_RECORDS_KEY), list.slice(-MAX_RECORDS));
}

export function newWolRecordId(now = Date.now()): string {
  return `${now}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

function loadBindings(): Record<string, WolBinding> {
  const v = readJson(ownKey(WOL_BINDINGS_KEY));
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, WolBinding>) : {};
}

export function getWolBinding(deviceId: string): WolBinding | null {
  const b = loadBindings()[deviceId];
  return b && typeof b === 'object' && typeof b.mac === 'string' ? b : null;
}

export function resolveWolTarget(deviceId: string, macAddress?: string | null): WolBinding | null {
  const b = getWolBinding(deviceId);
  if (b) return b;
  if (macAddress && isValidMac(macAddress)) return { deviceId, mac: macAddress.trim(), updatedAt: 0 };
  return null;
}

const blankToUndefined = (s: string | null | undefined): string | undefined => {
  const v = (s ?? '').trim();
  return v ? v : undefined;
};

export function bindDeviceMac(deviceId: string, mac: string, broadcastAddr?: string | null): WolBinding {
  if (!isValidMac(mac)) throw new Error('MAC 格式无效（需 12 位 hex）');
  const binding: WolBinding = { deviceId, mac: mac.trim(), updatedAt: Date.now() };
  const bc = blankToUndefined(broadcastAddr);
  if (bc) binding.broadcastAddr = bc;
  writeJson(ownKey(WOL_BINDINGS_KEY), { ...loadBindings(), [deviceId]: binding });
  const records = loadWolRecords();
  if (!records.some((r) => macDigits(r.mac) === macDigits(binding.mac))) {
    const short = deviceId.slice(0, 8);
    saveWolRecords([
      ...records,
      { id: `dev-${short}`, name: `设备 ${short}`, mac: binding.mac, ...(bc ? { broadcastAddr: bc } : {}) },
    ]);
  }
  return binding;
}

export function unbindDeviceMac(deviceId: string): void {
  const all = loadBindings();
  if (!(deviceId in all)) return;
  delete all[deviceId];
  writeJson(ownKey(WOL_BINDINGS_KEY), all);
}

/** Sends the magic packet; a failure is a WakeFailed with the command's own text. */
export async function wakeWolRecord(target: { mac: string; broadcastAddr?: string | null }): Promise<void> {
  try {
    await wolSend({ mac: target.mac, broadcastAddr: blankToUndefined(target.broadcastAddr) ?? null, port: null });
  } catch (e) {
    const raw = errorText(e);
    console.log(`[wol] wake failed: ${raw}`);
    throw new WakeFailed(raw);
  }
}

export async function wakeBoundDevice(deviceId: string): Promise<void> {
  const b = getWolBinding(deviceId);
  if (!b) throw new Error('未绑定 MAC，请先在设备详情中设置');
  await wakeWolRecord(b);
}

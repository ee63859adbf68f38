// This phone as a device of the account: its information, registration and heartbeat.
import { api } from '../api/client';
import { onAccountLeft } from '../auth/accountKeys';
import { useAuthStore } from '../auth/authStore';
import { hasInvokeBridge } from '../platform/bridge';
import { buildConfig } from '../lib/config';
import { readText, removeKey, writeText } from '../lib/storage';
import { keepFingerprint, makeFingerprint, PENDING_FP, readStoredFingerprint, FP_KEY } from './fingerprint';

export const DEVICE_NAME_KEY = 'local:deviceName';
/** The id of this phone's record in the signed-in account: it goes when the account is left. */
export const SELF_DEVICE_KEY = 'dravik/selfDeviceId';
const MAX_NAME = 100;

onAccountLeft(() => removeKey(SELF_DEVICE_KEY));

/** Keeps an id found for the account that was signed in when the search began (`epoch` then). */
function keepSelfDeviceId(id: string, epoch: number): void {
  if (useAuthStore.getState().accountEpoch === epoch) writeText(SELF_DEVICE_KEY, id);
}

export interface DeviceInfo {
  hwFingerprint: string;
  os: string;
  osVersion?: string;
  appVersion: string;
  hostname: null;
  deviceName: string;
}

export interface DeviceRecord {
  id: string;
  deviceName?: string;
  os?: string;
  osVersion?: string | null;
  appVersion?: string | null;
  hwFingerprint?: string;
  onlineStatus?: string;
  lastOnlineAt?: string | null;
  shortId?: string | null;
  macAddress?: string | null;
  allowSameAccountControl?: boolean;
  allowStrangerAssist?: boolean;
  processor?: string | null;
  totalMemory?: string | number | null;
}

const DEFAULT_NAMES: Record<string, string> = {
  ios: 'iOS 设备',
  android: 'Android 设备',
  macos: 'Mac 设备',
  windows: 'Windows 设备',
};
export const defaultDeviceName = (os: string): string => DEFAULT_NAMES[os] ?? '移动设备';

async function detectOs(): Promise<{ os: string; osVersion?: string }> {
  if (hasInvokeBridge()) {
    try {
      const m = await import('../platform/osInfo');
      const version = m.version();
      return { os: m.type() || 'ios', ...(version ? { osVersion: version } : {}) };
    } catch {
      return { os: 'ios' };
    }
  }
  const platform = (navigator.platform || '').toLowerCase();
  if (platform.includes('mac')) return { os: 'macos' };
  if (platform.includes('win')) return { os: 'windows' };
  return { os: 'linux' };
}

function appVersion(): string {
  if (buildConfig.appVersion) return buildConfig.appVersion;
  const published = (window as { __TELVANE_APP_VERSION__?: unknown }).__TELVANE_APP_VERSION__;
  return typeof published === 'string' && published ? published : '0.0.0-mobile';
}

let computed: DeviceInfo | null = null;
let computing: Promise<DeviceInfo> | null = null;

async function compute(): Promise<DeviceInfo> {
  let fp = await readStoredFingerprint();
  if (!fp) {
    fp = makeFingerprint();
    await keepFingerprint(fp);
  }
  const { os, osVersion } = await detectOs();
  const name = readText(DEVICE_NAME_KEY)?.trim();
  const info: DeviceInfo = {
    hwFingerprint: fp,
    os,
    ...(osVersion ? { osVersion } : {}),
    appVersion: appVersion(),
    hostname: null,
    deviceName: name ? name : defaultDeviceName(os),
  };
  computed = info;
  return info;
}

/** Computed once per page life; concurrent first callers share the computation. */
export function getDeviceInfo(): Promise<DeviceInfo> {
  if (computed) return Promise.resolve(computed);
  computing ??= compute().finally(() => {
    computing = null;
  });
  return computing;
}

export function getFingerprintSync(): string {
  if (computed) return computed.hwFingerprint;
  const v = readText(FP_KEY)?.trim() ?? '';
  return v.length >= 8 ? v : PENDING_FP;
}

export function setDeviceName(name: string): void {
  const v = name.trim().slice(0, MAX_NAME);
  if (!v) return;
  writeText(DEVICE_NAME_KEY, v);
  if (computed) computed = { ...computed, deviceName: v };
}

export function loadSelfDeviceId(): string | null {
  return readText(SELF_DEVICE_KEY) || null;
}

export async function registerDevice(info?: DeviceInfo): Promise<DeviceRecord> {
  const epoch = useAuthStore.getState().accountEpoch;
  const d = info ?? (await getDeviceInfo());
  const record = await api.post<DeviceRecord>('/api/devices', {
    deviceName: d.deviceName,
    os: d.os,
    osVersion: d.osVersion,
    hwFingerprint: d.hwFingerprint,
    appVersion: d.appVersion,
  });
  await keepFingerprint(d.hwFingerprint);
  if (record && typeof record.id === 'string' && record.id) keepSelfDeviceId(record.id, epoch);
  return record;
}

export async function listDevices(page = 1, pageSize = 50): Promise<{ items: DeviceRecord[] }> {
  const size = Math.min(100, Math.max(1, Math.floor(pageSize) || 1));
  const answer = await api.get<{ items?: DeviceRecord[] } | null>(`/api/devices?page=${page}&pageSize=${size}`);
  return { items: Array.isArray(answer?.items) ? answer.items : [] };
}

/** Silent: any failure forgets the stored id so that the next heartbeat finds it again. */
export async function sendHeartbeat(): Promise<void> {
  const epoch = useAuthStore.getState().accountEpoch;
  try {
    let id = loadSelfDeviceId();
    if (!id) {
      const fp = getFingerprintSync();
      if (!fp || fp === PENDING_FP) return;
      const { items } = await listDevices(1, 50);
      const self = items.find((d) => d.hwFingerprint === fp);
      if (!self?.id) return;
      id = self.id;
      keepSelfDeviceId(id, epoch);
    }
    await api.post(`/api/devices/${encodeURIComponent(id)}/heartbeat`);
  } catch {
    removeKey(SELF_DEVICE_KEY);
  }
}

/** For tests: forget the computed information. */
export function resetDeviceInfoForTests(): void {
  computed = null;
  computing = null;
}

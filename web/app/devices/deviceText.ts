// Display texts of devices: relative times, expiry, OS labels and tile colours.
import type { DeviceRecord } from '../../shared/device/identity';

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

export function lastOnlineText(at: string | null | undefined, now = Date.now()): string {
  if (!at) return '';
  const t = Date.parse(at);
  if (!Number.isFinite(t) || t > now) return '';
  const d = now - t;
  if (d < MIN) return '刚刚在线';
  if (d < HOUR) return `${Math.floor(d / MIN)} 分钟前在线`;
  if (d < DAY) return `${Math.floor(d / HOUR)} 小时前在线`;
  return `${Math.floor(d / DAY)} 天前在线`;
}

export function expiryText(at: string | null | undefined, now = Date.now()): string {
  const t = at ? Date.parse(at) : NaN;
  if (!Number.isFinite(t) || t <= now) return '已过期';
  const minutes = Math.max(1, Math.round((t - now) / MIN));
  return minutes < 60 ? `${minutes} 分钟内有效` : `${Math.round(minutes / 60)} 小时内有效`;
}

export function osLabel(os: string | null | undefined): string {
  const o = (os ?? '').toLowerCase();
  if (o.includes('mac') || o.includes('darwin')) return 'macOS';
  if (o.includes('win')) return 'Windows';
  if (o.includes('linux')) return 'Linux';
  if (o.includes('android')) return 'Android';
  if (o.includes('ios')) return 'iOS';
  return os || '设备';
}

export function isMobileOs(os: string | null | undefined): boolean {
  const o = (os ?? '').toLowerCase();
  return ['android', 'ios', 'iphone', 'ipad'].some((k) => o.includes(k));
}

export const isOnline = (d: Pick<DeviceRecord, 'onlineStatus'>): boolean => d.onlineStatus === 'online';

export function tileColour(d: Pick<DeviceRecord, 'onlineStatus' | 'os'>): string {
  if (!isOnline(d)) return '#d6d3cd';
  const o = (d.os ?? '').toLowerCase();
  if (o.includes('win')) return '#2a3340';
  if (o.includes('mac') || o.includes('darwin') || o.includes('ios')) return '#3a3a3a';
  return '#2f2c28';
}

/** This phone, the others, and the others split by online state. */
export function splitDevices(list: DeviceRecord[], selfFingerprint: string | null) {
  const self = list.find((d) => selfFingerprint && d.hwFingerprint === selfFingerprint) ?? null;
  const others = list.filter((d) => d !== self);
  return { self, others, online: others.filter(isOnline), offline: others.filter((d) => !isOnline(d)) };
}

// Short device ids: 9 symbols of a 32-symbol alphabet without I and O, shown as XXX-XXX-XXX.
import { api } from '../../shared/api/client';
import type { DeviceRecord } from '../../shared/device/identity';

export const SHORT_ID_ALPHABET = '23456789ABCDEFGHJKLMNPQRSTUVWXYZ';
export const SHORT_ID_LENGTH = 9;
export const SHORT_ID_EXAMPLE = '23456789A';

export function formatShortId(id: string | null | undefined): string {
  if (!id) return '';
  if (id.length !== SHORT_ID_LENGTH) return id;
  return `${id.slice(0, 3)}-${id.slice(3, 6)}-${id.slice(6)}`;
}

export function parseShortId(text: string | null | undefined): string | null {
  const kept = [...(text ?? '').toUpperCase()].filter((c) => SHORT_ID_ALPHABET.includes(c)).join('');
  return kept.length === SHORT_ID_LENGTH ? kept : null;
}

export async function lookupDeviceByShortId(text: string): Promise<DeviceRecord> {
  const id = parseShortId(text);
  if (!id) throw new Error('设备号格式错误');
  return api.get<DeviceRecord>(`/api/devices/by-short-id/${id}`);
}

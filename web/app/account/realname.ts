// Real-name verification: the form's rules and the service calls.
import { api } from '../../shared/api/client';

export interface RealNameStatus {
  status?: string;
  provider?: { mode?: string; ready?: boolean } | null;
  verifiedAt?: string | null;
}

export const fetchRealNameStatus = () => api.get<RealNameStatus>('/api/realname/status');

/** White space removed while typing, at most 18 characters. */
export const cleanIdInput = (s: string): string => s.replace(/\s+/g, '').slice(0, 18);

/** The first rule the form breaks, or null. */
export function realNameError(name: string, idCard: string): string | null {
  const chars = [...name.trim()].length;
  if (chars < 2) return '姓名至少 2 个字';
  if (chars > 40) return '姓名过长';
  if (!/^\d{17}[\dXx]$/.test(idCard.trim())) return '身份证号格式错误（18 位）';
  return null;
}

export const submitRealName = (name: string, idCard: string) =>
  api.post<{ status?: string }>('/api/realname/verify', { realName: name.trim(), idCard: idCard.trim().toUpperCase() });

/** The note shown when the status names a provider that is not ready. */
export function providerNote(s: RealNameStatus | null): string | null {
  const p = s?.provider;
  if (!p || typeof p !== 'object' || p.ready !== false) return null;
  return `实名服务当前未配置（mode=${p.mode ?? ''}），本环境无法实际验证`;
}

// Pair codes and starting control of a device of the account.
import { messageOfBody } from '../../shared/api/apiError';
import { getApiBase } from '../../shared/api/apiBase';
import { api } from '../../shared/api/client';
import { testApiConnection } from '../../shared/api/health';

export interface PairCode {
  code: string;
  expiresAt: string;
}

export interface Redeemed {
  roomId: string;
  sessionId?: string | null;
  controlledDeviceId?: string | null;
  strangerWarning?: boolean;
}

export const PAIR_CODE_LENGTH = 9;

export async function createPairCode(deviceId: string | null | undefined): Promise<PairCode> {
  if (!deviceId) throw new Error('缺少本机 deviceId');
  return api.post<PairCode>('/api/pair-codes', { deviceId });
}

export async function redeemPairCode(code: string): Promise<Redeemed> {
  const c = code.trim().toUpperCase();
  if (c.length !== PAIR_CODE_LENGTH) throw new Error('验证码必须是 9 位');
  return api.post<Redeemed>('/api/pair-codes/redeem', { code: c });
}

const statusOf = (e: unknown): number | undefined => {
  const s = (e as { status?: unknown })?.status;
  return typeof s === 'number' ? s : undefined;
};

function serverText(e: unknown): string | undefined {
  const body = (e as { body?: unknown })?.body;
  return body == null ? undefined : messageOfBody(body);
}

export async function startControl(deviceId: string | null | undefined): Promise<Redeemed> {
  if (!deviceId) throw new Error('缺少目标设备 ID');
  try {
    const pair = await api.post<PairCode>('/api/pair-codes', { deviceId });
    const r = await api.post<Redeemed | null>('/api/pair-codes/redeem', { code: pair?.code });
    if (!r?.roomId) throw new Error('兑换配对码未返回 roomId');
    return {
      roomId: r.roomId,
      sessionId: r.sessionId ?? null,
      controlledDeviceId: r.controlledDeviceId ?? null,
      strangerWarning: r.strangerWarning,
    };
  } catch (e) {
    const fromServer = serverText(e);
    const status = statusOf(e);
    if (fromServer && status !== undefined && status >= 400 && status <= 499) throw new Error(fromServer);
    const detail = fromServer ?? ((e as { message?: string })?.message || String(e));
    const h = await testApiConnection();
    const health = h.ok ? 'ok' : h.error || (h.status !== undefined ? String(h.status) : 'fail');
    throw new Error(`启动控制失败：${detail}；API=${getApiBase()}；health=${health}`);
  }
}

// Pair codes and starting control of a device of the account.
import { messageOfBody } from '../../shared/api/apiError';
import { getApiBase } from '../../shared/api/apiBase';
import { api } from '../../shared/api/client';
import { testApiConnection } from '../../shared/api/health';
import { stampAccount, stillSignedIn, type AccountStamp } from '../../shared/auth/accountKeys';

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

/** Whether the user still wants the start under way (the page that began it is still open). */
export type Wanted = () => boolean;
const always: Wanted = () => true;

/** A start the user gave up before it was done: nothing opens and nothing is shown. */
export class StartAbandoned extends Error {
  constructor() {
    super('已取消');
    this.name = 'StartAbandoned';
  }
}

/** A session redeemed for nobody any more is ended, while the account that redeemed it is still signed in. */
async function keepIfWanted<T extends Redeemed | null>(r: T, wanted: Wanted, stamp: AccountStamp): Promise<T> {
  if (wanted()) return r;
  if (r?.sessionId && stillSignedIn(stamp)) {
    await api.post(`/api/sessions/${encodeURIComponent(r.sessionId)}/end`).catch(() => {});
  }
  throw new StartAbandoned();
}

export async function createPairCode(deviceId: string | null | undefined): Promise<PairCode> {
  if (!deviceId) throw new Error('缺少本机 deviceId');
  return api.post<PairCode>('/api/pair-codes', { deviceId });
}

export async function redeemPairCode(code: string, wanted = always): Promise<Redeemed> {
  const c = code.trim().toUpperCase();
  if (c.length !== PAIR_CODE_LENGTH) throw new Error('验证码必须是 9 位');
  const stamp = stampAccount();
  return keepIfWanted(await api.post<Redeemed>('/api/pair-codes/redeem', { code: c }), wanted, stamp);
}

const statusOf = (e: unknown): number | undefined => {
  const s = (e as { status?: unknown })?.status;
  return typeof s === 'number' ? s : undefined;
};

function serverText(e: unknown): string | undefined {
  const body = (e as { body?: unknown })?.body;
  return body == null ? undefined : messageOfBody(body);
}

/** A pair code for the device, redeemed only while `wanted` holds; a session no longer wanted is ended. */
export async function startControl(deviceId: string | null | undefined, wanted = always): Promise<Redeemed> {
  if (!deviceId) throw new Error('缺少目标设备 ID');
  const stamp = stampAccount();
  const stillWanted = () => {
    if (!wanted()) throw new StartAbandoned();
  };
  try {
    stillWanted();
    const pair = await api.post<PairCode>('/api/pair-codes', { deviceId });
    stillWanted();
    const r = await keepIfWanted(await api.post<Redeemed | null>('/api/pair-codes/redeem', { code: pair?.code }), wanted, stamp);
    if (!r?.roomId) throw new Error('兑换配对码未返回 roomId');
    return {
      roomId: r.roomId,
      sessionId: r.sessionId ?? null,
      controlledDeviceId: r.controlledDeviceId ?? null,
      strangerWarning: r.strangerWarning,
    };
  } catch (e) {
    if (e instanceof StartAbandoned) throw e;
    const fromServer = serverText(e);
    const status = statusOf(e);
    if (fromServer && status !== undefined && status >= 400 && status <= 499) throw new Error(fromServer);
    const detail = fromServer ?? ((e as { message?: string })?.message || String(e));
    const h = await testApiConnection();
    const health = h.ok ? 'ok' : h.error || (h.status !== undefined ? String(h.status) : 'fail');
    throw new Error(`启动控制失败：${detail}；API=${getApiBase()}；health=${health}`);
  }
}

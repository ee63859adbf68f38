// The local order history: the last 30 orders the signed-in account placed from this phone.
import { currentOwner, keyOf, ownKey } from '../../shared/auth/accountKeys';
import { readJson, removeKey, writeJson } from '../../shared/lib/storage';

/** Each account's history is its own entry under this base (older versions kept one for all). */
export const ORDER_HISTORY_KEY = 'mobile:order-history';
export const MAX_ORDERS = 30;

export type PayChannel = 'wechat' | 'alipay';

export interface OrderRecord {
  outTradeNo: string;
  planCode: string;
  planName: string;
  amountFen: number;
  channel: PayChannel | string;
  createdAt: number;
  lastStatus?: string;
}

export function readOrderHistory(owner = currentOwner()): OrderRecord[] {
  const raw = readJson(keyOf(ORDER_HISTORY_KEY, owner));
  if (!Array.isArray(raw)) return [];
  return raw.filter((o): o is OrderRecord => !!o && typeof o === 'object' && typeof (o as OrderRecord).outTradeNo === 'string');
}

const save = (list: OrderRecord[], owner: string) => writeJson(keyOf(ORDER_HISTORY_KEY, owner), list.slice(-MAX_ORDERS));

/** Files the order under `owner`: the account that placed it, whoever is signed in when it is answered. */
export function appendOrder(order: OrderRecord, owner = currentOwner()): void {
  save([...readOrderHistory(owner), order], owner);
}

/** Stores a queried status in `owner`'s history; writes only when it changes some entry of that number. */
export function updateOrderStatus(outTradeNo: string, status: string, owner = currentOwner()): OrderRecord[] {
  const list = readOrderHistory(owner);
  if (!list.some((o) => o.outTradeNo === outTradeNo && o.lastStatus !== status)) return list;
  const next = list.map((o) => (o.outTradeNo === outTradeNo ? { ...o, lastStatus: status } : o));
  save(next, owner);
  return next;
}

export const clearOrderHistory = (): void => removeKey(ownKey(ORDER_HISTORY_KEY));

export const channelName = (c: string): string => (c === 'wechat' ? '微信支付' : c === 'alipay' ? '支付宝' : c);

const STATUS_NAMES: Record<string, string> = { paid: '已支付', pending: '待支付', failed: '失败', expired: '已过期' };
export const orderStatusName = (s: string | undefined): string => (s ? (STATUS_NAMES[s] ?? s) : '未知');

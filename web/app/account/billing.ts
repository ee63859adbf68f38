// Plans, orders by WeChat or Alipay, and watching an order until it ends.
import { api, refreshUserProfile } from '../../shared/api/client';
import { stillSignedIn, type AccountStamp } from '../../shared/auth/accountKeys';
import { useAuthStore } from '../../shared/auth/authStore';

export interface Plan {
  code: string;
  name: string;
  amountFen: number;
  desc?: string;
  durationDays?: number;
}

export interface OrderState {
  status?: string;
  membershipTier?: string | null;
  membershipExpireAt?: string | null;
  paidAt?: string | null;
}

export async function fetchPlans(): Promise<Plan[]> {
  const answer = await api.get<{ items?: unknown } | null>('/api/payments/plans');
  return Array.isArray(answer?.items) ? (answer.items as Plan[]) : [];
}

export const createWechatOrder = (planCode: string) =>
  api.post<{ outTradeNo: string; codeUrl: string }>('/api/payments/wechat/native', { planCode });

export const createAlipayOrder = (planCode: string) =>
  api.post<{ outTradeNo: string; payUrl: string }>('/api/payments/alipay/page', { planCode });

export const fetchOrder = (outTradeNo: string) =>
  api.get<OrderState>(`/api/payments/orders/${encodeURIComponent(outTradeNo)}`);

/**
 * A paid order's membership into the user record: from the answer, else a fresh profile. Only while
 * the account that asked (`stamp`) is still signed in: another account's record keeps its own.
 */
export async function applyPaidOrder(answer: OrderState, stamp: AccountStamp): Promise<void> {
  if (!stillSignedIn(stamp)) return;
  if (answer.membershipTier) {
    useAuthStore.getState().updateMembership(answer.membershipTier, answer.membershipExpireAt ?? null);
    return;
  }
  await refreshUserProfile().catch(() => {});
}

export const ORDER_CHECK_MS = 3_000;
export const ORDER_MAX_CHECKS = 40;

export type OrderEnd = { status: 'paid'; answer: OrderState } | { status: 'failed' | 'expired' };

export interface WatchDeps {
  check?: (outTradeNo: string) => Promise<OrderState>;
  doc?: Document;
}

/**
 * Checks the order at once, every ORDER_CHECK_MS and whenever the page becomes visible, until it is
 * paid, failed or expired, or silently after ORDER_MAX_CHECKS checks. Failing checks are ignored;
 * an answer that arrives after stop() is dropped. Answers stop().
 */
export function watchOrder(outTradeNo: string, onEnd: (end: OrderEnd) => void, deps: WatchDeps = {}): () => void {
  const check = deps.check ?? fetchOrder;
  const doc = deps.doc ?? document;
  let checks = 0;
  let live = true;
  let inFlight = false;
  const stop = () => {
    if (!live) return;
    live = false;
    clearInterval(timer);
    doc.removeEventListener('visibilitychange', onVisible);
  };
  const once = async () => {
    if (!live || inFlight) return;
    inFlight = true;
    checks += 1;
    const last = checks >= ORDER_MAX_CHECKS;
    try {
      const answer = await check(outTradeNo);
      if (!live) return;
      if (answer?.status === 'paid') {
        stop();
        onEnd({ status: 'paid', answer });
        return;
      }
      if (answer?.status === 'failed' || answer?.status === 'expired') {
        stop();
        onEnd({ status: answer.status });
        return;
      }
    } catch {
      // a failing check changes nothing
    } finally {
      inFlight = false;
    }
    if (last) stop();
  };
  const onVisible = () => {
    if (doc.visibilityState === 'visible') void once();
  };
  const timer = setInterval(() => void once(), ORDER_CHECK_MS);
  doc.addEventListener('visibilitychange', onVisible);
  void once();
  return stop;
}

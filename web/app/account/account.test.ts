// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { fakeApi, held } from '../testing/fakeApi';
import { stampAccount } from '../../shared/auth/accountKeys';
import { applyPaidOrder, fetchPlans, ORDER_CHECK_MS, ORDER_MAX_CHECKS, watchOrder, type OrderEnd } from './billing';
import { formatFen, isMembershipActive, profileName, tierLabel } from './membership';
import { appendOrder, MAX_ORDERS, ORDER_HISTORY_KEY, readOrderHistory, updateOrderStatus, type OrderRecord } from './orders';
import { providerNote, realNameError, submitRealName } from './realname';
import { signOut, signOutEverywhere, signOutEverywhereFailure } from './signOut';
import { addLocalMessage, listLocalMessages } from '../../shared/messages/localMessages';

const order = (n: number, extra: Partial<OrderRecord> = {}): OrderRecord => ({
  outTradeNo: `T${n}`,
  planCode: 'pro_month',
  planName: '专业版 · 月',
  amountFen: 2800,
  channel: 'wechat',
  createdAt: n,
  ...extra,
});

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('membership and money', () => {
  it.each([
    [1990, '¥19.90'],
    [undefined, '¥0.00'],
    [Number.NaN, '¥0.00'],
    ['100', '¥0.00'],
    [5, '¥0.05'],
  ])('formatFen(%s) is %s', (fen, text) => expect(formatFen(fen)).toBe(text));

  it.each([
    ['pro', '专业版'],
    ['team', '团队版'],
    ['free', '免费版'],
    ['', '免费版'],
    [null, '免费版'],
    ['vip', 'vip'],
  ])('tier %s reads %s', (tier, label) => expect(tierLabel(tier)).toBe(label));

  it('is active only for a paid tier that has not ended', () => {
    const now = Date.parse('2026-08-14T00:00:00Z');
    expect(isMembershipActive('pro', '2026-09-01T00:00:00Z', now)).toBe(true);
    expect(isMembershipActive('pro', '2026-08-01T00:00:00Z', now)).toBe(false);
    expect(isMembershipActive('free', '2026-09-01T00:00:00Z', now)).toBe(false);
    expect(isMembershipActive('pro', null, now)).toBe(false);
    expect(isMembershipActive('pro', 'soon', now)).toBe(false);
  });

  it.each([
    [{ id: 'u', displayName: ' 小王 ', username: 'wang' }, '小王'],
    [{ id: 'u', username: 'wang', phone: '13800001234' }, 'wang'],
    [{ id: 'u', phone: '13800001234' }, '138····1234'],
    [{ id: 'u', phone: '1380000123' }, '1380000123'],
    [{ id: 'u', email: 'a@b.c' }, 'a@b.c'],
    [{ id: 'u' }, '—'],
    [null, '—'],
  ])('profile name of %j is %s', (user, name) => expect(profileName(user)).toBe(name));
});

describe('order history', () => {
  it('keeps the last 30 and skips entries without an order number', () => {
    for (let i = 1; i <= MAX_ORDERS + 1; i++) appendOrder(order(i));
    const list = readOrderHistory();
    expect(list).toHaveLength(MAX_ORDERS);
    expect(list[0].outTradeNo).toBe('T2');
    localStorage.setItem(`${ORDER_HISTORY_KEY}:anon`, JSON.stringify([{ outTradeNo: 5 }, order(9), null]));
    expect(readOrderHistory().map((o) => o.outTradeNo)).toEqual(['T9']);
    localStorage.setItem(`${ORDER_HISTORY_KEY}:anon`, '{"not":"a list"}');
    expect(readOrderHistory()).toEqual([]);
  });

  it('writes a status only when it changes', () => {
    appendOrder(order(1, { lastStatus: 'pending' }));
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    updateOrderStatus('T1', 'pending');
    updateOrderStatus('T9', 'paid');
    expect(setItem).not.toHaveBeenCalled();
    expect(updateOrderStatus('T1', 'paid')[0].lastStatus).toBe('paid');
    expect(setItem).toHaveBeenCalledTimes(1);
    setItem.mockRestore();
  });
});

describe('watching an order', () => {
  const visibleDoc = () => {
    const doc = new EventTarget() as Document & EventTarget;
    Object.defineProperty(doc, 'visibilityState', { value: 'visible' });
    return doc;
  };

  it('checks at once and every 3 s, ending on paid', async () => {
    vi.useFakeTimers();
    const answers = ['pending', 'boom', 'paid'];
    const check = vi.fn(async () => {
      const s = answers.shift();
      if (s === 'boom') throw new Error('offline');
      return { status: s, membershipTier: 'pro' };
    });
    const ends: OrderEnd[] = [];
    watchOrder('T1', (e) => ends.push(e), { check, doc: visibleDoc() });
    await vi.advanceTimersByTimeAsync(0);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(ORDER_CHECK_MS * 2);
    expect(ends).toEqual([{ status: 'paid', answer: { status: 'paid', membershipTier: 'pro' } }]);
    await vi.advanceTimersByTimeAsync(ORDER_CHECK_MS * 5);
    expect(check).toHaveBeenCalledTimes(3);
  });

  it('a page that becomes visible checks again; expired ends it', async () => {
    vi.useFakeTimers();
    const doc = visibleDoc();
    const check = vi.fn().mockResolvedValueOnce({ status: 'pending' }).mockResolvedValue({ status: 'expired' });
    const ends: OrderEnd[] = [];
    watchOrder('T1', (e) => ends.push(e), { check, doc });
    await vi.advanceTimersByTimeAsync(0);
    doc.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(ends).toEqual([{ status: 'expired' }]);
  });

  it('stops silently after 40 pending checks, and drops answers after stop', async () => {
    vi.useFakeTimers();
    const check = vi.fn(async () => ({ status: 'pending' }));
    const onEnd = vi.fn();
    watchOrder('T1', onEnd, { check, doc: visibleDoc() });
    await vi.advanceTimersByTimeAsync(ORDER_CHECK_MS * 60);
    expect(check).toHaveBeenCalledTimes(ORDER_MAX_CHECKS);
    expect(onEnd).not.toHaveBeenCalled();

    let release: (v: unknown) => void = () => {};
    const late = vi.fn(() => new Promise((r) => (release = r)));
    const stop = watchOrder('T2', onEnd, { check: late as never, doc: visibleDoc() });
    stop();
    release({ status: 'paid' });
    await vi.advanceTimersByTimeAsync(0);
    expect(onEnd).not.toHaveBeenCalled();
  });

  it('a paid answer updates the membership, else the profile is read again', async () => {
    useAuthStore.setState({ accessToken: 'tok', user: { id: 'u1', membershipTier: 'free' } });
    await applyPaidOrder({ status: 'paid', membershipTier: 'pro', membershipExpireAt: '2027-01-01T00:00:00Z' }, stampAccount());
    expect(useAuthStore.getState().user).toMatchObject({ membershipTier: 'pro', membershipExpireAt: '2027-01-01T00:00:00Z' });
    const api = fakeApi({ 'GET /api/auth/me': [200, { user: { id: 'u1', membershipTier: 'team' } }] });
    await applyPaidOrder({ status: 'paid' }, stampAccount());
    expect(api.seen).toEqual(['GET /api/auth/me']);
    expect(useAuthStore.getState().user?.membershipTier).toBe('team');
  });

  it.each([
    ['another account signed in', () => useAuthStore.setState((s) => ({ user: { id: 'u2' }, accountEpoch: s.accountEpoch + 1 }))],
    ['the same account signed out and in again', () => useAuthStore.setState((s) => ({ accountEpoch: s.accountEpoch + 2 }))],
  ])('a paid answer changes nothing once %s', async (_, change) => {
    const api = fakeApi({ 'GET /api/auth/me': [200, { user: { id: 'u1', membershipTier: 'team' } }] });
    const stamp = stampAccount();
    change();
    const before = useAuthStore.getState().user;
    await applyPaidOrder({ status: 'paid', membershipTier: 'pro' }, stamp);
    await applyPaidOrder({ status: 'paid' }, stamp);
    expect(useAuthStore.getState().user).toEqual(before);
    expect(api.seen).toEqual([]);
  });

  it('plans are the answer items when they are a list', async () => {
    const api = fakeApi({ 'GET /api/payments/plans': [200, { items: 'none' }] });
    expect(await fetchPlans()).toEqual([]);
    api.routes['GET /api/payments/plans'] = [200, { items: [{ code: 'a', name: 'A', amountFen: 1 }] }];
    expect(await fetchPlans()).toHaveLength(1);
  });
});

describe('real-name form', () => {
  it.each([
    ['王', '11010119900307123X', '姓名至少 2 个字'],
    ['王'.repeat(41), '11010119900307123X', '姓名过长'],
    [' 王小明 ', '1101011990030712', '身份证号格式错误（18 位）'],
    ['王小明', '11010119900307123Y', '身份证号格式错误（18 位）'],
    ['王小明', '11010119900307123x', null],
    ['王小明', '110101199003071234', null],
  ])('%s / %s → %s', (name, id, error) => expect(realNameError(name, id)).toBe(error));

  it('sends the trimmed name and the number with an upper-case X', async () => {
    const api = fakeApi({ 'POST /api/realname/verify': [200, { status: 'verified' }] });
    expect(await submitRealName(' 王小明 ', ' 11010119900307123x ')).toEqual({ status: 'verified' });
    expect(api.bodies).toEqual([{ realName: '王小明', idCard: '11010119900307123X' }]);
  });

  it('names a provider that is not ready', () => {
    expect(providerNote({ provider: { mode: 'mock', ready: false } })).toBe('实名服务当前未配置（mode=mock），本环境无法实际验证');
    expect(providerNote({ provider: { mode: 'live', ready: true } })).toBeNull();
    expect(providerNote(null)).toBeNull();
  });
});

describe('signing out', () => {
  const LOGOUT = 'POST /api/auth/logout';
  const LOGOUT_ALL = 'POST /api/auth/logout-all';
  const offline = (api: ReturnType<typeof fakeApi>) =>
    vi.stubGlobal('fetch', async (url: string) => {
      api.seen.push(new URL(url).pathname);
      throw new TypeError('Failed to fetch');
    });

  it('of this phone while offline still signs it out, and keeps its messages for its return', async () => {
    const api = fakeApi();
    offline(api);
    localStorage.setItem('user', '{"id":"u1"}');
    addLocalMessage('wol', 'WOL 已发送');
    await signOut();
    expect(api.seen).toEqual(['/api/auth/logout']);
    expect(useAuthStore.getState()).toMatchObject({ accessToken: null, user: null });
    expect(localStorage.getItem('user')).toBeNull();
    expect(listLocalMessages()).toEqual([]);
    useAuthStore.getState().setSession('tok', { id: 'u1' });
    expect(listLocalMessages().map((m) => m.title)).toEqual(['WOL 已发送']);
  });

  it.each([
    ['renewed', [200, { accessToken: 'tok2', user: { id: 'u1' } }], ['POST /api/auth/logout', 'POST /api/auth/refresh', 'POST /api/auth/logout'], 'Bearer tok2'],
    ['refused', [401, null], ['POST /api/auth/logout', 'POST /api/auth/refresh'], null],
  ] as const)('of this phone with a token that ran out refreshes once and tells the service again (%s)', async (_n, refresh, seen, retriedWith) => {
    const auths: string[] = [];
    const api = fakeApi({
      'POST /api/auth/logout': () => {
        auths.push(useAuthStore.getState().accessToken ?? '');
        return auths.length === 1 ? [401, null] : [200, { ok: true }];
      },
      'POST /api/auth/refresh': [refresh[0], refresh[1]],
    });
    await signOut();
    expect(api.seen).toEqual(seen);
    if (retriedWith) expect(`Bearer ${auths[1]}`).toBe(retriedWith);
    expect(useAuthStore.getState()).toMatchObject({ accessToken: null, user: null });
  });

  it.each([
    ['offline', null, '未能退出所有设备：无法连接服务器，请检查网络。其他设备仍保持登录。'],
    ['refused by the service', [500, { error: { message: '服务维护中' } }], '未能退出所有设备：服务维护中。其他设备仍保持登录。'],
    ['failing without a text', [503, null], '未能退出所有设备：服务暂时不可用（503）。其他设备仍保持登录。'],
    ['with a token the service no longer takes', [401, null], '未能退出所有设备：登录已失效，请重新登录后再试。其他设备仍保持登录。'],
  ] as const)('of every device, %s, fails and keeps this phone signed in', async (_n, reply, text) => {
    const api = fakeApi(reply ? { 'POST /api/auth/logout-all': [reply[0], reply[1]], 'POST /api/auth/refresh': [401, null] } : {});
    if (!reply) offline(api);
    addLocalMessage('wol', 'WOL 已发送');
    const failure = await signOutEverywhere().then(
      () => null,
      (e: unknown) => e,
    );
    expect(failure && signOutEverywhereFailure(failure)).toBe(text);
    expect(useAuthStore.getState().accessToken).toBe('tok');
    expect(listLocalMessages().map((m) => m.title)).toEqual(['WOL 已发送']);
  });

  // The account that asked was left meanwhile (signed out some other way) and another signed in.
  describe('answered after another account signed in', () => {
    const waitSeen = async (api: ReturnType<typeof fakeApi>, n: number) => {
      for (let i = 0; i < 50 && api.seen.length < n; i++) await new Promise((r) => setTimeout(r, 0));
      expect(api.seen).toHaveLength(n);
    };
    const anotherSignsIn = () => {
      useAuthStore.getState().clear();
      useAuthStore.getState().setSession('b-tok', { id: 'u2' });
    };

    it.each([
      ['of this phone', LOGOUT, signOut],
      ['of every device', LOGOUT_ALL, signOutEverywhere],
    ] as const)('%s: a 401 renews nothing and signs nobody out', async (_n, route, leave) => {
      const answer = held([401, null]);
      const api = fakeApi({ [route]: answer.route, 'POST /api/auth/refresh': [200, { accessToken: 'b-tok2', user: { id: 'u2' } }] });
      const out = leave().catch(() => {});
      await waitSeen(api, 1);
      anotherSignsIn();
      answer.release();
      await out;
      expect(api.seen).toEqual([route]);
      expect(useAuthStore.getState()).toMatchObject({ accessToken: 'b-tok', user: { id: 'u2' } });
    });

    it('of every device: the confirmation signs out only the account that asked', async () => {
      const answer = held([200, { ok: true }]);
      const api = fakeApi({ [LOGOUT_ALL]: answer.route });
      const out = signOutEverywhere();
      await waitSeen(api, 1);
      anotherSignsIn();
      answer.release();
      await out;
      expect(useAuthStore.getState()).toMatchObject({ accessToken: 'b-tok', user: { id: 'u2' } });
    });
  });

  it('of every device signs this phone out once the service confirmed, after refreshing a stale token', async () => {
    let calls = 0;
    const api = fakeApi({
      'POST /api/auth/logout-all': () => (++calls === 1 ? [401, null] : [200, { ok: true }]),
      'POST /api/auth/refresh': [200, { accessToken: 'tok2', user: { id: 'u1' } }],
    });
    addLocalMessage('wol', 'WOL 已发送');
    await signOutEverywhere();
    expect(api.seen).toEqual(['POST /api/auth/logout-all', 'POST /api/auth/refresh', 'POST /api/auth/logout-all']);
    expect(useAuthStore.getState().accessToken).toBeNull();
    expect(JSON.parse(localStorage.getItem('mobile:messages:u1')!)).toHaveLength(1);
  });
});

import { createElement } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import { listLocalMessages } from '../../shared/messages/localMessages';
import { useAuthStore } from '../../shared/auth/authStore';
import { fakeApi, held, type FakeApi } from '../testing/fakeApi';
import { BillingPage } from './BillingPage';
import { readOrderHistory } from './orders';

const PLAN = { code: 'pro_month', name: '专业版 · 月', amountFen: 2800, durationDays: 30 };
let api: FakeApi;
let view: Rendered | null = null;

const openPage = async () => {
  view = await render(createElement(MemoryRouter, null, createElement(BillingPage)));
  await view.settle();
  return view;
};
const orderChecks = () => api.seen.filter((s) => s.startsWith('GET /api/payments/orders/'));

beforeEach(() => {
  localStorage.clear();
  api = fakeApi({
    'GET /api/payments/plans': [200, { items: [PLAN] }],
    'GET /api/payments/orders/T1': [200, { status: 'pending' }],
  });
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

describe('billing page', () => {
  it('a WeChat order shows its link, is recorded and watched at once', async () => {
    api.routes['POST /api/payments/wechat/native'] = [200, { outTradeNo: 'T1', codeUrl: 'weixin://pay/T1' }];
    const v = await openPage();
    await v.click(v.$('[data-testid=plan-buy]')!);
    await v.settle();
    expect(v.$('[data-testid=billing-wechat]')?.textContent).toContain('weixin://pay/T1');
    expect(v.$('[data-testid=billing-note]')?.textContent).toBe('已下单，请复制链接到微信扫一扫；完成后自动刷新会员');
    expect(readOrderHistory().map((o) => [o.outTradeNo, o.channel])).toEqual([['T1', 'wechat']]);
    expect(orderChecks()).toEqual(['GET /api/payments/orders/T1']);
  });

  it('an order answered after the page closed is recorded but not watched', async () => {
    let answer: (r: [number, unknown]) => void = () => {};
    api.routes['POST /api/payments/wechat/native'] = () => new Promise((r) => (answer = r));
    const v = await openPage();
    await v.click(v.$('[data-testid=plan-buy]')!);
    v.unmount();
    view = null;
    vi.useFakeTimers();
    try {
      answer([200, { outTradeNo: 'T1', codeUrl: 'weixin://pay/T1' }]);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(readOrderHistory().map((o) => o.outTradeNo)).toEqual(['T1']);
      expect(listLocalMessages().map((m) => m.title)).toEqual(['微信下单成功']);
      expect(orderChecks()).toEqual([]);
    } finally {
      vi.clearAllTimers();
      vi.useRealTimers();
    }
  });

  it.each([
    ['opens a web pay address in a new window', 'https://pay.example.com/T2', 'window', '已打开支付宝，完成支付后返回 App 将自动刷新会员', []],
    ['copies it when no window opens', 'https://pay.example.com/T2', null, '支付链接已复制；完成后返回将自动刷新会员', ['https://pay.example.com/T2']],
    ['neither opens nor copies an address that is no web page', 'javascript:alert(1)', 'window', '支付链接无效', []],
  ])('an Alipay order %s', async (_, payUrl, opens, note, copied) => {
    api.routes['POST /api/payments/alipay/page'] = [200, { outTradeNo: 'T2', payUrl }];
    api.routes['GET /api/payments/orders/T2'] = [200, { status: 'pending' }];
    const open = vi.fn((_url: string, _target: string) => (opens ? ({ opener: window } as unknown as Window) : null));
    vi.stubGlobal('open', open);
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => void writes.push(t) }, configurable: true });
    const v = await openPage();
    await v.click(v.button('支付宝'));
    await v.click(v.$('[data-testid=plan-buy]')!);
    await v.settle();
    expect(v.$('[data-testid=billing-note]')?.textContent).toBe(note);
    expect(open.mock.calls.map((c) => c[0])).toEqual(payUrl.startsWith('https:') ? [payUrl] : []);
    expect(writes).toEqual(copied);
  });
});

describe('an order answered late', () => {
  const otherSignsIn = () => useAuthStore.setState((s) => ({ accessToken: 'tok-b', user: { id: 'u2' }, accountEpoch: s.accountEpoch + 1 }));

  it('is filed under the account that placed it, and shows nothing to the account signed in now', async () => {
    const answer = held([200, { outTradeNo: 'T1', codeUrl: 'weixin://pay/T1' }]);
    api.routes['POST /api/payments/wechat/native'] = answer.route;
    const v = await openPage();
    await v.click(v.$('[data-testid=plan-buy]')!);
    otherSignsIn();
    answer.release();
    await v.settle();
    expect(readOrderHistory('u1').map((o) => o.outTradeNo)).toEqual(['T1']);
    expect(readOrderHistory('u2')).toEqual([]);
    expect(listLocalMessages()).toEqual([]);
    expect(JSON.parse(localStorage.getItem('mobile:messages:u1')!).map((m: { title: string }) => m.title)).toEqual(['微信下单成功']);
    expect(v.$('[data-testid=billing-wechat]')).toBeNull();
    expect(orderChecks()).toEqual([]);
  });

  it.each([
    ['the page was left', (v: Rendered) => v.unmount()],
    ['another account signed in', () => otherSignsIn()],
  ])('opens and copies no pay address when %s', async (_, leave) => {
    const answer = held([200, { outTradeNo: 'T2', payUrl: 'https://pay.example.com/T2' }]);
    api.routes['POST /api/payments/alipay/page'] = answer.route;
    const open = vi.fn(() => ({ opener: window }) as unknown as Window);
    vi.stubGlobal('open', open);
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => void writes.push(t) }, configurable: true });
    const v = await openPage();
    await v.click(v.button('支付宝'));
    await v.click(v.$('[data-testid=plan-buy]')!);
    leave(v);
    answer.release();
    await v.settle();
    expect(open).not.toHaveBeenCalled();
    expect(writes).toEqual([]);
    expect(readOrderHistory('u1').map((o) => o.outTradeNo)).toEqual(['T2']);
  });

  it("a paid answer for an account that left changes nobody's membership", async () => {
    const answer = held([200, { status: 'paid', membershipTier: 'pro', membershipExpireAt: '2027-01-01T00:00:00Z' }]);
    api.routes['POST /api/payments/wechat/native'] = [200, { outTradeNo: 'T1', codeUrl: 'weixin://pay/T1' }];
    api.routes['GET /api/payments/orders/T1'] = answer.route;
    const v = await openPage();
    await v.click(v.$('[data-testid=plan-buy]')!);
    await v.settle();
    otherSignsIn();
    answer.release();
    await v.settle();
    expect(useAuthStore.getState().user).toEqual({ id: 'u2' });
    expect(api.seen).not.toContain('GET /api/auth/me');
    expect(JSON.parse(localStorage.getItem('mobile:messages:u1')!).map((m: { title: string }) => m.title)).toEqual(['微信下单成功', '支付成功']);
  });
});

import { createElement } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../features/lib/render';
import { listLocalMessages } from '../messages/localMessages';
import { fakeApi, type FakeApi } from '../testing/fakeApi';
import { BillingPage } from './BillingPage';
import { readOrderHistory } from './orders';

const PLAN = { code: 'pro_month', name: '专业版 · 月', amountFen: 2800, durationDays: 30 };
let api: FakeApi;
let view: Rendered | null = null;

const open = async () => {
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
    const v = await open();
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
    const v = await open();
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
});

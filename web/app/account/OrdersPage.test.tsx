import { createElement } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { render } from '../../shared/testing/render';
import { fakeApi, held } from '../testing/fakeApi';
import { OrdersPage } from './OrdersPage';
import { appendOrder, readOrderHistory } from './orders';

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('orders page', () => {
  it("a status answered after another account signed in is the asking account's", async () => {
    const answer = held([200, { status: 'paid', membershipTier: 'pro', paidAt: '2026-01-01T00:00:00Z' }]);
    const api = fakeApi({ 'GET /api/payments/orders/T1': answer.route });
    appendOrder({ outTradeNo: 'T1', planCode: 'pro', planName: '专业版', amountFen: 2800, channel: 'wechat', createdAt: 1 });
    const v = await render(createElement(MemoryRouter, null, createElement(OrdersPage)));
    await v.click(v.button('查询状态'));
    useAuthStore.setState((s) => ({ accessToken: 'tok-b', user: { id: 'u2' }, accountEpoch: s.accountEpoch + 1 }));
    answer.release();
    await v.settle();
    expect(readOrderHistory('u1').map((o) => o.lastStatus)).toEqual(['paid']);
    expect(readOrderHistory('u2')).toEqual([]);
    expect(useAuthStore.getState().user).toEqual({ id: 'u2' });
    expect(api.seen).toEqual(['GET /api/payments/orders/T1']);
    v.unmount();
  });
});

import { createElement, StrictMode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import { resetDeviceInfoForTests } from '../../shared/device/identity';
import { fakeApi, held, type FakeApi } from '../testing/fakeApi';
import { DeviceDetailPage } from './DeviceDetailPage';
import { HomePage } from './HomePage';
import { ProfilePage } from '../account/ProfilePage';
import { NotificationsPage } from '../messages/NotificationsPage';
import { readLastViewed } from '../messages/notifications';
import { WOL_NO_NETWORK } from './wolFailure';
import { WolPanel } from './WolPanel';
import { WOL_RECORDS_KEY } from './wol';
import { ownKey } from '../../shared/auth/accountKeys';
import { listLocalMessages } from '../../shared/messages/localMessages';
import { useAuthStore } from '../../shared/auth/authStore';

const PC = { id: 'd-pc', deviceName: 'Office PC', os: 'windows', onlineStatus: 'online', shortId: '23456789A' };
let api: FakeApi;
let view: Rendered | null = null;

function Where() {
  const l = useLocation();
  return createElement('div', { 'data-testid': 'where' }, l.pathname + l.search);
}

const page = (testid: string) => createElement('div', { 'data-testid': testid });

async function open(entry: string | { pathname: string; state?: unknown }, strict = false) {
  const tree = createElement(
      MemoryRouter,
      { initialEntries: [entry] },
      createElement(
        Routes,
        null,
        createElement(Route, { path: '/home', element: createElement(HomePage) }),
        createElement(Route, { path: '/device/:deviceId', element: createElement(DeviceDetailPage) }),
        createElement(Route, { path: '/profile', element: createElement(ProfilePage) }),
        createElement(Route, { path: '/notifications', element: createElement(NotificationsPage) }),
        createElement(Route, { path: '/session/:room', element: page('session') }),
      ),
      createElement(Where),
    );
  view = await render(strict ? createElement(StrictMode, null, tree) : tree);
  await view.settle();
  await view.settle();
  return view;
}

const where = () => view!.$('[data-testid=where]')?.textContent;

beforeEach(() => {
  localStorage.clear();
  resetDeviceInfoForTests();
  api = fakeApi({
    'POST /api/devices': [200, { id: 'd-self' }],
    'GET /api/devices': [200, { items: [PC] }],
    'GET /api/notifications/unread-count': [200, { count: 0 }],
    'GET /api/devices/d-pc/info': [200, PC],
    'GET /api/devices/by-short-id/23456789A': [200, PC],
    'POST /api/pair-codes': [200, { code: 'PAIRCODE9', expiresAt: '2099-01-01T00:00:00Z' }],
    'POST /api/sessions/s-1/end': [200, { ok: true }],
  });
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('home page', () => {
  it('shows the service list when mounted twice, as strict mode does in development', async () => {
    const v = await open('/home', true);
    expect([...v.el.querySelectorAll('[data-testid=device-card]')].map((c) => c.getAttribute('data-device-id'))).toEqual([
      'd-pc',
    ]);
  });

  it.each([
    ['a record', '{"at":1,"data":{"id":"x"}}'],
    ['a text', '{"at":1,"data":"x"}'],
  ])('opens over a cache whose data is %s instead of a list, then shows the service list', async (_name, stored) => {
    localStorage.setItem('zarnik/devices/u1', stored);
    const v = await open('/home');
    expect(v.$('[data-testid=home-page]')).not.toBeNull();
    expect([...v.el.querySelectorAll('[data-testid=device-card]')].map((c) => c.getAttribute('data-device-id'))).toEqual([
      'd-pc',
    ]);
  });
});

describe('the "me" badge', () => {
  it('keeps the tab the profile, whose notification row counts the same events and leads to them for good', async () => {
    const since: string[] = [];
    api.routes['GET /api/notifications/unread-count'] = async (_body: unknown, url: URL) => {
      since.push(url.searchParams.get('sinceMs') ?? '');
      return [200, { count: Number(readLastViewed()) > 0 ? 0 : 12 }];
    };
    api.routes['GET /api/notifications'] = [200, { items: [{ id: 'n1', eventType: 'session.ended_by_user', eventAt: '2026-05-01T10:00:00Z' }] }];
    const v = await open('/home');
    expect(v.$('[data-testid=tab-me]')?.textContent).toContain('9+');
    await v.click(v.$('[data-testid=tab-me]') as HTMLElement);
    await v.settle();
    expect(where()).toBe('/profile');
    expect(v.$('[data-testid=profile-notifications]')?.textContent).toBe('12');
    await v.click(v.$('[data-testid=profile-row-notifications]') as HTMLElement);
    await v.settle();
    expect(where()).toBe('/notifications');
    expect(v.el.textContent).toContain('会话结束');
    expect(Number(readLastViewed())).toBeGreaterThan(0);
    // Back home, the count starts from the viewing: no badge, and the way in stays on the profile.
    await v.click(v.$('.velk-l-back') as HTMLElement);
    await v.settle();
    await v.settle();
    expect(where()).toBe('/home');
    expect(since.at(-1)).toBe(readLastViewed());
    expect(v.$('[data-testid=tab-me]')?.textContent).not.toContain('9+');
    await v.click(v.$('[data-testid=tab-me]') as HTMLElement);
    await v.settle();
    expect(where()).toBe('/profile');
    expect(v.$('[data-testid=profile-notifications]')).toBeNull();
    await v.click(v.$('[data-testid=profile-row-notifications]') as HTMLElement);
    await v.settle();
    expect(where()).toBe('/notifications');
  });
});

describe('signing out from the profile', () => {
  it('answered after the page was left and another account signed in, moves that account nowhere', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const logout = held([200, { ok: true }]);
    api.routes['POST /api/auth/logout'] = logout.route;
    const v = await open('/profile');
    await v.click(v.$('[data-testid=profile-logout]') as HTMLElement);
    await v.click(v.$('[data-testid=tab-devices]') as HTMLElement);
    await v.settle();
    expect(where()).toBe('/home');
    useAuthStore.getState().clear();
    useAuthStore.getState().setSession('b-tok', { id: 'u2' });
    logout.release();
    await v.settle();
    await v.settle();
    expect(where()).toBe('/home');
    expect(useAuthStore.getState()).toMatchObject({ accessToken: 'b-tok', user: { id: 'u2' } });
  });
});

describe('a session that answers after its page was left', () => {
  const redeemed: [number, unknown] = [200, { roomId: 'room-1', sessionId: 's-1', strangerWarning: false }];
  const ends = () => api.seen.filter((r) => r.endsWith('/end'));
  const redeems = () => api.seen.filter((r) => r === 'POST /api/pair-codes/redeem');

  it('does not open from an online card once the tab bar has taken the user elsewhere, and ends the session', async () => {
    const h = held(redeemed);
    api.routes['POST /api/pair-codes/redeem'] = h.route;
    const v = await open('/home');
    await v.click(v.$('[data-testid=device-card]') as HTMLElement);
    await v.click(v.$('[data-testid=tab-me]') as HTMLElement);
    h.release();
    await v.settle();
    await v.settle();
    expect(where()).toBe('/profile');
    expect(ends()).toEqual(['POST /api/sessions/s-1/end']);
  });

  it('redeems no code made for a card whose page was left meanwhile', async () => {
    const h = held([200, { code: 'PAIRCODE9', expiresAt: '2099-01-01T00:00:00Z' }]);
    api.routes['POST /api/pair-codes'] = h.route;
    api.routes['POST /api/pair-codes/redeem'] = redeemed;
    const v = await open('/home');
    await v.click(v.$('[data-testid=device-card]') as HTMLElement);
    await v.click(v.$('[data-testid=tab-me]') as HTMLElement);
    h.release();
    await v.settle();
    await v.settle();
    expect(redeems()).toEqual([]);
    expect(where()).toBe('/profile');
  });

  it('starts one card at a time: a second card tapped while the first connects starts nothing', async () => {
    const MAC = { id: 'd-mac', deviceName: 'Studio Mac', os: 'macos', onlineStatus: 'online', shortId: '3456789AB' };
    api.routes['GET /api/devices'] = [200, { items: [PC, MAC] }];
    const h = held(redeemed);
    api.routes['POST /api/pair-codes/redeem'] = h.route;
    const v = await open('/home');
    const cards = [...v.el.querySelectorAll('[data-testid=device-card]')] as HTMLElement[];
    await v.click(cards[0]);
    await v.click(cards[1]);
    h.release();
    await v.settle();
    await v.settle();
    expect(api.bodies.filter((_, i) => api.seen[i] === 'POST /api/pair-codes')).toEqual([{ deviceId: 'd-pc' }]);
    expect(where()).toBe('/session/room-1?role=controller&remoteOs=windows&sessionId=s-1&sameAccount=1');
  });

  it('an account that signed out meanwhile is not asked to end anything', async () => {
    const h = held(redeemed);
    api.routes['POST /api/pair-codes/redeem'] = h.route;
    const v = await open('/home');
    await v.click(v.$('[data-testid=device-card]') as HTMLElement);
    await v.click(v.$('[data-testid=tab-me]') as HTMLElement);
    useAuthStore.setState((s) => ({ accessToken: 'tok-b', user: { id: 'u2' }, accountEpoch: s.accountEpoch + 1 }));
    h.release();
    await v.settle();
    await v.settle();
    expect(ends()).toEqual([]);
  });

  it('does not open from the device detail once its back button went home, and ends the session', async () => {
    const h = held(redeemed);
    api.routes['POST /api/pair-codes/redeem'] = h.route;
    const v = await open({ pathname: '/device/d-pc', state: { device: PC } });
    await v.click(v.$('[data-testid=detail-connect]') as HTMLElement);
    await v.click(v.button('‹ 返回'));
    expect(where()).toBe('/home');
    h.release();
    await v.settle();
    await v.settle();
    expect(where()).toBe('/home');
    expect(ends()).toEqual(['POST /api/sessions/s-1/end']);
  });

  it.each([
    ['a pair code', 'PAIRCODE9', 'POST /api/pair-codes/redeem'],
    ['a device id', '234-567-89A', 'GET /api/devices/by-short-id/23456789A'],
  ])('does not open from the connect dialog closed while %s was connecting', async (_name, typed, heldRoute) => {
    const h = held(heldRoute.startsWith('GET') ? [200, PC] : redeemed);
    const redeem = (body: { code: string }) => (body.code === 'PAIRCODE9' ? redeemed : ([404, { error: { message: 'unknown' } }] as [number, unknown]));
    api.routes['POST /api/pair-codes/redeem'] = redeem;
    api.routes[heldRoute] = h.route;
    const v = await open('/home?assist=1');
    await v.type(v.$('[data-testid=connect-input]'), typed);
    await v.click(v.$('[data-testid=connect-submit]') as HTMLElement);
    await v.click(v.$('[aria-label=关闭]') as HTMLElement);
    expect(v.$('[data-testid=connect-input]')).toBeNull();
    h.release();
    await v.settle();
    await v.settle();
    expect(where()).toBe('/home');
    // the code redeemed late is ended; a device looked up late gets no code redeemed
    expect(ends()).toEqual(heldRoute.startsWith('GET') ? [] : ['POST /api/sessions/s-1/end']);
    expect(redeems()).toHaveLength(1);
  });

  it('still opens the session when nothing was left', async () => {
    api.routes['POST /api/pair-codes/redeem'] = redeemed;
    const v = await open('/home?assist=1');
    await v.type(v.$('[data-testid=connect-input]'), 'PAIRCODE9');
    await v.click(v.$('[data-testid=connect-submit]') as HTMLElement);
    await v.settle();
    expect(where()).toBe('/session/room-1?role=controller&sessionId=s-1&sameAccount=1');
  });
});

describe('waking from the home page', () => {
  it('a failed wake shows the command\'s own text with a plain sentence beside it, and its retry wakes again without refreshing the list', async () => {
    const OFF = { id: 'd-off', deviceName: 'Home PC', os: 'windows', onlineStatus: 'offline', macAddress: 'AA:BB:CC:DD:EE:FF' };
    api.routes['GET /api/devices'] = [200, { items: [OFF] }];
    const v = await open('/home');
    const wakes: unknown[] = [];
    window.__TELVANE_IPC__ = {
      invoke: async (cmd, payload) => {
        if (cmd !== 'wol_send') throw `Command ${cmd} not found`;
        wakes.push(payload);
        if (wakes.length === 1) throw 'send_to: Network is unreachable';
        return null;
      },
    };
    vi.spyOn(console, 'log').mockImplementation(() => {});
    try {
      const lists = () => api.seen.filter((r) => r.startsWith('GET /api/devices?')).length;
      const listed = lists();
      await v.click(v.button('远程开机'));
      await v.settle();
      const line = () => v.$('[data-testid=home-wake-line]')?.textContent ?? '';
      expect(line()).toContain('send_to: Network is unreachable');
      expect(line()).toContain(WOL_NO_NETWORK);
      expect(v.$('[data-testid=home-error]')).toBeNull();
      await v.click(v.button('重试'));
      await v.settle();
      expect(wakes).toHaveLength(2);
      expect(wakes[1]).toEqual(wakes[0]);
      expect(lists()).toBe(listed);
      expect(line()).toContain('已向「Home PC」发送开机信号');
      expect(listLocalMessages().map((m) => [m.title, m.body])).toEqual([['WOL 已发送', 'Home PC']]);
    } finally {
      delete window.__TELVANE_IPC__;
    }
  });
});

describe('the developer wake panel', () => {
  it("a failed wake shows and files the command's own text", async () => {
    localStorage.setItem(ownKey(WOL_RECORDS_KEY), JSON.stringify([{ id: 'r1', name: '书房台式机', mac: 'AA:BB:CC:DD:EE:FF' }]));
    window.__TELVANE_IPC__ = {
      invoke: async () => {
        throw 'send_to: Network is unreachable';
      },
    };
    vi.spyOn(console, 'log').mockImplementation(() => {});
    try {
      view = await render(createElement(WolPanel));
      await view.click(view.button('唤醒'));
      await view.settle();
      expect(view.$('[data-testid=wol-panel]')?.textContent).toContain(`唤醒失败:send_to: Network is unreachable\n${WOL_NO_NETWORK}`);
      expect(listLocalMessages().map((m) => [m.title, m.body])).toEqual([['WOL 发送失败', '书房台式机: send_to: Network is unreachable']]);
    } finally {
      delete window.__TELVANE_IPC__;
    }
  });
});

import { createElement } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../features/lib/render';
import { resetDeviceInfoForTests } from '../device/identity';
import { fakeApi } from '../testing/fakeApi';
import { DeviceDetailPage } from './DeviceDetailPage';
import { HomePage } from './HomePage';

const PC = { id: 'd-pc', deviceName: 'Office PC', os: 'windows', onlineStatus: 'online', shortId: '23456789A' };
let view: Rendered | null = null;

function Where() {
  const l = useLocation();
  return createElement('div', { 'data-testid': 'where' }, l.pathname + l.search);
}

const page = (testid: string) => createElement('div', { 'data-testid': testid });

async function open(entry: string | { pathname: string; state?: unknown }) {
  view = await render(
    createElement(
      MemoryRouter,
      { initialEntries: [entry] },
      createElement(
        Routes,
        null,
        createElement(Route, { path: '/home', element: createElement(HomePage) }),
        createElement(Route, { path: '/device/:deviceId', element: createElement(DeviceDetailPage) }),
        createElement(Route, { path: '/profile', element: page('profile') }),
        createElement(Route, { path: '/session/:room', element: page('session') }),
      ),
      createElement(Where),
    ),
  );
  await view.settle();
  await view.settle();
  return view;
}

beforeEach(() => {
  localStorage.clear();
  resetDeviceInfoForTests();
  fakeApi({
    'POST /api/devices': [200, { id: 'd-self' }],
    'GET /api/devices': [200, { items: [PC] }],
    'GET /api/notifications/unread-count': [200, { count: 0 }],
    'GET /api/devices/d-pc/info': [200, PC],
    'GET /api/devices/by-short-id/23456789A': [200, PC],
    'POST /api/pair-codes': [200, { code: 'PAIRCODE9', expiresAt: '2099-01-01T00:00:00Z' }],
  });
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

describe('home page', () => {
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

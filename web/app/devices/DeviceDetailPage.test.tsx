import { createElement } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import { fakeApi, type FakeApi } from '../testing/fakeApi';
import { DeviceDetailPage } from './DeviceDetailPage';

const PC = { id: 'd-pc', deviceName: 'Office PC', os: 'windows', onlineStatus: 'online' };
let api: FakeApi;
let view: Rendered | null = null;

const open = async (state?: unknown) => {
  view = await render(
    createElement(
      MemoryRouter,
      { initialEntries: [{ pathname: '/device/d-pc', state }] },
      createElement(Routes, null, createElement(Route, { path: '/device/:deviceId', element: createElement(DeviceDetailPage) })),
    ),
  );
  await view.settle();
  await view.settle();
  return view;
};

beforeEach(() => {
  localStorage.clear();
  api = fakeApi({
    'GET /api/devices/d-pc/info': [500, { error: { message: '服务暂不可用' } }],
    'GET /api/devices': [200, { items: [] }],
  });
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

describe('device detail loading', () => {
  it('shows the service record when it loads', async () => {
    api.routes['GET /api/devices/d-pc/info'] = [200, { ...PC, deviceName: 'Renamed PC' }];
    const v = await open({ device: PC });
    expect(v.$('[data-testid=detail-name]')?.textContent).toBe('Renamed PC');
    expect(v.$('[data-testid=detail-error]')).toBeNull();
  });

  it('a failed load is shown even while the record from navigation is on screen', async () => {
    const v = await open({ device: PC });
    expect(v.$('[data-testid=detail-name]')?.textContent).toBe('Office PC');
    expect(v.$('[data-testid=detail-error]')?.textContent).toBe('设备不存在或不属于当前账号');
    expect(api.seen).toEqual(['GET /api/devices/d-pc/info', 'GET /api/devices?page=1&pageSize=100']);
  });

  it('without a record a failed load offers the way home', async () => {
    api.routes['GET /api/devices'] = [503, { error: { message: '列表不可用' } }];
    const v = await open();
    expect(v.el.textContent).toContain('列表不可用');
    expect(v.button('返回首页')).toBeDefined();
  });
});

describe('Wake-on-LAN binding on the detail page', () => {
  it('what the user is typing stays when the record loads again', async () => {
    api.routes['GET /api/devices/d-pc/info'] = [200, PC];
    const v = await open({ device: PC });
    await v.type(v.$('input[placeholder^="MAC"]') as HTMLElement, 'AA:BB:CC:DD:EE:FF');
    await v.type(v.$('input[placeholder="广播地址（可选）"]') as HTMLElement, '127.0.0.1');
    // the service's answer may land after the page was drawn from the record of the list
    await v.click(v.button('刷新'));
    await v.settle();
    expect((v.$('input[placeholder^="MAC"]') as HTMLInputElement).value).toBe('AA:BB:CC:DD:EE:FF');
    expect((v.$('input[placeholder="广播地址（可选）"]') as HTMLInputElement).value).toBe('127.0.0.1');
  });
});

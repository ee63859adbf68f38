// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { buildConfig } from '../../shared/lib/config';
import { connectByInput } from './connect';
import { forgetSameAccountRooms, serviceSaidSameAccount } from './sessionAddress';

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
let seen: string[];

beforeEach(() => {
  localStorage.clear();
  buildConfig.apiBase = 'http://127.0.0.1:8080';
  useAuthStore.setState({ accessToken: 't', user: { id: 'u' } });
  seen = [];
  forgetSameAccountRooms();
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = url.replace(buildConfig.apiBase, '');
    seen.push(`${init.method ?? 'GET'} ${path}`);
    const body = init.body ? JSON.parse(String(init.body)) : null;
    if (path === '/api/pair-codes/redeem') {
      if (body.code === 'PAIRCODE9') return json(200, { roomId: 'room-1', sessionId: 's-1', strangerWarning: false });
      if (body.code === 'P1') return json(200, { roomId: 'room-2', sessionId: 's-2', strangerWarning: false });
      if (body.code === 'P2') return json(200, { roomId: 'room-3', sessionId: 's-3', strangerWarning: true });
      return json(404, { error: { message: '配对码无效或已过期' } });
    }
    if (path === '/api/pair-codes') return json(200, { code: body.deviceId === 'd3' ? 'P2' : 'P1', expiresAt: '2099-01-01T00:00:00Z' });
    if (path === '/api/devices/by-short-id/K2M3N4P5Q') return json(200, { id: 'd1', deviceName: 'PC', os: 'windows', onlineStatus: 'online' });
    if (path === '/api/devices/by-short-id/K2M3N4P5S') return json(200, { id: 'd3', deviceName: 'Partner', os: 'macos', onlineStatus: 'online' });
    if (path === '/api/devices/by-short-id/K2M3N4P5R') return json(200, { id: 'd2', deviceName: 'Mac', onlineStatus: 'offline' });
    return json(404, { error: { message: 'not found' } });
  });
});
afterEach(() => vi.unstubAllGlobals());

describe('connect dialog rule', () => {
  it('redeems a pair code into a session path, same account when the service says no stranger', async () => {
    const lines: string[] = [];
    expect(await connectByInput('pai-rco-de9', 'auto', (l) => lines.push(l))).toBe(
      '/session/room-1?role=controller&sessionId=s-1&sameAccount=1',
    );
    expect(lines).toEqual(['配对成功，正在进入会话…']);
  });

  it('in auto mode falls through to the device id when the code is unknown', async () => {
    const path = await connectByInput('K2M-3N4-P5Q', 'auto', () => {});
    expect(path).toBe('/session/room-2?role=controller&remoteOs=windows&sessionId=s-2&sameAccount=1');
    expect(seen).toEqual([
      'POST /api/pair-codes/redeem',
      'GET /api/devices/by-short-id/K2M3N4P5Q',
      'POST /api/pair-codes',
      'POST /api/pair-codes/redeem',
    ]);
    expect(localStorage.getItem('dravik/lastRemoteOs')).toBe('windows');
  });

  it('takes same account only from the service: a device it calls a stranger opens a consent session', async () => {
    expect(await connectByInput('K2M3N4P5S', 'short', () => {})).toBe(
      '/session/room-3?role=controller&remoteOs=macos&sessionId=s-3&sameAccount=0',
    );
    expect(serviceSaidSameAccount('room-3')).toBe(false);
    await connectByInput('K2M3N4P5Q', 'short', () => {});
    expect(serviceSaidSameAccount('room-2')).toBe(true);
  });

  it('in pair mode shows the redemption error', async () => {
    await expect(connectByInput('K2M3N4P5Q', 'pair', () => {})).rejects.toMatchObject({ status: 404 });
    expect(seen).toEqual(['POST /api/pair-codes/redeem']);
  });

  it.each([
    ['12345', 'auto', '请输入 9 位配对码或设备号'],
    ['K2M3N4P5R', 'short', '设备「Mac」当前离线，请先开机或让对方上线'],
    ['K2M3N4P', 'short', '设备号格式错误（9 位）'],
  ] as const)('%s (%s) fails with %s', async (input, choice, text) => {
    await expect(connectByInput(input, choice, () => {})).rejects.toThrow(text);
  });
});

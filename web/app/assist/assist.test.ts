// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../shared/i18n/translate';
import { fakeApi, held, type FakeApi } from '../testing/fakeApi';
import { useAuthStore } from '../../shared/auth/authStore';
import { addScanned, connectFromAssist, connectScanned } from './connectFlows';
import { createScanGate, decodeSize } from './qrScan';
import { addScannedDevice, loadScannedDevices, MAX_SCANNED, SCANNED_DEVICES_KEY } from './scannedDevices';
import { parseScanPayload } from './scanPayload';
import { forgetSameAccountRooms, serviceSaidSameAccount } from '../devices/sessionAddress';
import { ownKey } from '../../shared/auth/accountKeys';

const t = (key: string) => translate('zh', key);
const PC = { id: 'd-pc', deviceName: 'PC', os: 'windows', onlineStatus: 'online', shortId: 'K2M3N4P5Q' };
let api: FakeApi;

beforeEach(() => {
  localStorage.clear();
  forgetSameAccountRooms();
  api = fakeApi({
    'POST /api/pair-codes/redeem': (b) =>
      b.code === 'PXYZ23456'
        ? [200, { roomId: 'room 1', sessionId: 's-1', strangerWarning: true }]
        : b.code === 'AUTO23456'
          ? [200, { roomId: 'room-own', sessionId: 's-own', strangerWarning: false }]
          : b.code === 'PART23456'
            ? [200, { roomId: 'room-partner', sessionId: 's-p', strangerWarning: true }]
            : [404, { error: { message: '配对码无效或已过期' } }],
    'POST /api/pair-codes': (b) => [200, { code: b.deviceId === 'd-partner' ? 'PART23456' : 'AUTO23456', expiresAt: '2099-01-01T00:00:00Z' }],
    'GET /api/devices/by-short-id/K2M3N4P5Q': [200, PC],
    'GET /api/devices/by-short-id/W2X3Y4Z5A': [200, { id: 'd-partner', deviceName: 'Partner', os: 'macos', onlineStatus: 'online' }],
    'GET /api/devices/by-short-id/R3S4T5U6V': [200, { id: 'd-mac', deviceName: 'Mac', os: 'macos', onlineStatus: 'offline' }],
    'GET /api/devices': [200, { items: [PC] }],
  });
});
afterEach(() => vi.unstubAllGlobals());

describe('parseScanPayload', () => {
  it.each([
    ['  ', null],
    ['k2m-3n4-p5q', { shortId: 'K2M3N4P5Q', pairCode: 'K2M3N4P5Q' }],
    ['K2M-3N4-P5', null],
    ['https://x.test/c?d=K2M3N4P5Q#pair=pxy-z23-456', { shortId: 'K2M3N4P5Q', pairCode: 'PXYZ23456' }],
    ['https://x.test/c?p=AAAAAAAAA#code=PXYZ23456', { shortId: null, pairCode: 'PXYZ23456' }],
    ['HTTPS://x.test/?shortId=k2m3n4p5q', { shortId: 'K2M3N4P5Q', pairCode: null }],
    ['Dravik://connect?id=K2M3N4P5Q&code=bad', { shortId: 'K2M3N4P5Q', pairCode: null }],
    ['dravik:?p=PXYZ23456', { shortId: null, pairCode: 'PXYZ23456' }],
    ['{"d":"K2M3N4P5Q","p":"K2M3N4P5Q"}', { shortId: 'K2M3N4P5Q', pairCode: 'K2M3N4P5Q' }],
    ['{"d":7,"shortId":"K2M3N4P5Q","code":"PXYZ23456"}', { shortId: 'K2M3N4P5Q', pairCode: 'PXYZ23456' }],
    ['{"d":"K2M3N4P', null],
    ['{"x":1}', null],
    ['https://x.test/nothing-here', null],
  ])('%s', (text, expected) => {
    expect(parseScanPayload(text)).toEqual(expected);
  });
});

describe('scanned devices', () => {
  it('keeps one entry per short id, newest first, at most 20', () => {
    for (let i = 0; i < 25; i++) addScannedDevice({ shortId: `ID${i}`, deviceName: `n${i}`, os: 'linux', deviceId: `d${i}` }, i);
    addScannedDevice({ shortId: 'ID20', deviceName: 'again', os: 'linux', deviceId: 'd20' }, 99);
    const list = loadScannedDevices();
    expect(list).toHaveLength(MAX_SCANNED);
    expect(list[0]).toMatchObject({ shortId: 'ID20', deviceName: 'again', addedAt: 99 });
    expect(list.filter((e) => e.shortId === 'ID20')).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(ownKey(SCANNED_DEVICES_KEY))!)).toHaveProperty('at');
  });

  it('a device looked up for one account is filed under it even when the answer comes after another signed in', async () => {
    const answer = held([200, PC]);
    api.routes['GET /api/devices/by-short-id/K2M3N4P5Q'] = answer.route;
    const adding = addScanned({ shortId: 'K2M3N4P5Q', pairCode: null }, t).catch(() => null);
    useAuthStore.setState((s) => ({ accessToken: 'tok-b', user: { id: 'u2' }, accountEpoch: s.accountEpoch + 1 }));
    answer.release();
    await adding;
    expect(loadScannedDevices('u1').map((d) => d.shortId)).toEqual(['K2M3N4P5Q']);
    expect(loadScannedDevices()).toEqual([]);
  });
});

describe('assist page connecting', () => {
  const run = (id: string, code: string) => connectFromAssist(id, code, t, () => {});

  it('redeems a 9-symbol code without a session id in the address', async () => {
    expect(await run('', 'pxy-z23-456')).toBe('/session/room%201?role=controller&sameAccount=0');
  });

  it('a failing code with a device id falls through to a same-account start', async () => {
    expect(await run('K2M3N4P5Q', 'WRONGCODE')).toBe(
      '/session/room-own?role=controller&remoteOs=windows&sessionId=s-own&sameAccount=1',
    );
    expect(api.seen).toEqual([
      'POST /api/pair-codes/redeem',
      'GET /api/devices/by-short-id/K2M3N4P5Q',
      'POST /api/pair-codes/redeem',
      'POST /api/pair-codes',
      'POST /api/pair-codes/redeem',
    ]);
  });

  it('a device id typed alone that is no pair code is looked up as a device', async () => {
    expect(await run('k2m-3n4-p5q', '')).toBe('/session/room-own?role=controller&remoteOs=windows&sessionId=s-own&sameAccount=1');
    expect(api.seen.slice(0, 2)).toEqual(['POST /api/pair-codes/redeem', 'GET /api/devices/by-short-id/K2M3N4P5Q']);
  });

  it('a device id with a working code joins by the code and names the remote OS', async () => {
    expect(await run('K2M3N4P5Q', 'PXYZ23456')).toBe('/session/room%201?role=controller&sameAccount=0');
    expect(await run('K2M3N4P5Q', 'PAIR-CODE')).toBe(
      '/session/room-own?role=controller&remoteOs=windows&sessionId=s-own&sameAccount=1',
    );
  });

  it.each([
    ['', 'WRONGCODE', '配对码无效或已过期'],
    ['WRONGCODE', '', '设备号格式错误'],
    ['K2M', '', '请输入设备 ID'],
    ['R3S4T5U6V', '', 'Mac · 离线'],
  ])('device %s, code %s fails with %s', async (id, code, message) => {
    await expect(run(id, code)).rejects.toThrow(message);
  });
});

describe('same account from the service only', () => {
  it.each([
    ['assist', () => connectFromAssist('W2X-3Y4-Z5A', '', t, () => {})],
    ['scan', () => connectScanned({ shortId: 'W2X3Y4Z5A', pairCode: null }, t)],
  ])('%s: a partner device found by its id opens a consent session', async (_page, go) => {
    expect(await go()).toBe('/session/room-partner?role=controller&remoteOs=macos&sessionId=s-p&sameAccount=0');
    expect(serviceSaidSameAccount('room-partner')).toBe(false);
  });

  it('an own device is same-account because the service said so', async () => {
    await connectScanned({ shortId: 'K2M3N4P5Q', pairCode: null }, t);
    expect(serviceSaidSameAccount('room-own')).toBe(true);
    expect(serviceSaidSameAccount('room 1')).toBe(false);
  });
});

describe('scan page actions', () => {
  it('a pair code that names another device is redeemed with its session id', async () => {
    expect(await connectScanned({ shortId: null, pairCode: 'PXYZ23456' }, t)).toBe(
      '/session/room%201?role=controller&sessionId=s-1&sameAccount=0',
    );
  });

  it('a bare code is tried as a pair code, then as a device id', async () => {
    expect(await connectScanned({ shortId: 'K2M3N4P5Q', pairCode: 'K2M3N4P5Q' }, t)).toBe(
      '/session/room-own?role=controller&remoteOs=windows&sessionId=s-own&sameAccount=1',
    );
    expect(api.seen[0]).toBe('POST /api/pair-codes/redeem');
  });

  it.each([
    [{ shortId: 'K2M3N4P5Q', pairCode: 'WRONGCODE' }, '配对码无效或已过期'],
    [{ shortId: null, pairCode: null }, '无法识别，请对准电脑端二维码或输入 9 位码'],
    [{ shortId: 'R3S4T5U6V', pairCode: null }, 'Mac · 离线'],
  ])('connect %j fails with %s', async (payload, message) => {
    await expect(connectScanned(payload, t)).rejects.toThrow(message);
  });

  it('adding a device of the account opens its detail; another opens the assist page', async () => {
    expect(await addScanned({ shortId: 'K2M3N4P5Q', pairCode: null }, t)).toEqual({ path: '/device/d-pc', state: { device: PC } });
    expect(await addScanned({ shortId: 'R3S4T5U6V', pairCode: null }, t)).toEqual({ path: '/assist?id=R3S4T5U6V' });
    expect(loadScannedDevices().map((d) => d.shortId)).toEqual(['R3S4T5U6V', 'K2M3N4P5Q']);
    await expect(addScanned({ shortId: null, pairCode: 'PXYZ23456' }, t)).rejects.toThrow('这是连接码，请点「连接电脑」');
    api.routes['GET /api/devices'] = [500, ''];
    await expect(addScanned({ shortId: 'K2M3N4P5Q', pairCode: null }, t)).rejects.toThrow('500 ');
  });
});

describe('camera frames', () => {
  it.each([
    [1280, 720, 640, 360],
    [720, 1280, 360, 640],
    [320, 240, 320, 240],
  ])('%ix%i decodes at %ix%i', (w, h, dw, dh) => {
    expect(decodeSize(w, h)).toEqual({ width: dw, height: dh });
  });

  it('takes only the first code that parses', () => {
    const got: unknown[] = [];
    const gate = createScanGate((p) => got.push(p));
    expect(gate.offer('not a code')).toBe(false);
    expect(gate.offer(null)).toBe(false);
    expect(gate.offer('K2M3N4P5Q')).toBe(true);
    expect(gate.offer('PXYZ23456')).toBe(false);
    expect(got).toEqual([{ shortId: 'K2M3N4P5Q', pairCode: 'K2M3N4P5Q' }]);
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { SELF_DEVICE_KEY, registerDevice, sendHeartbeat } from '../../shared/device/identity';
import { readFileErrorLog } from '../../shared/settings/fileErrorLog';
import { appendTransferHistory, logFileError, readTransferHistory } from '../../features/files/fileLog';
import { addScannedDevice, loadScannedDevices } from '../assist/scannedDevices';
import { bindDeviceMac, getWolBinding, loadWolRecords, saveWolRecords } from '../devices/wol';
import { noteRedeemAnswer, serviceSaidSameAccount } from '../devices/sessionAddress';
import { hidePath, readHiddenPaths } from '../files/receivedFiles';
import { loadNotifications, readLastViewed } from '../messages/notifications';
import { fakeApi, type FakeApi } from '../testing/fakeApi';
import { adoptLegacyAccountStores } from './accountStores';
import { appendOrder, readOrderHistory } from './orders';
import { signOut } from './signOut';

let api: FakeApi;

const signIn = (id: string) => useAuthStore.getState().setSession(`tok-${id}`, { id });
const signOutLocally = () => useAuthStore.getState().clear();

beforeEach(() => {
  localStorage.clear();
  api = fakeApi({
    'GET /api/notifications': [200, { items: [] }],
    'POST /api/auth/logout': [200, { ok: true }],
    'POST /api/devices': [200, { id: 'd-self' }],
  });
  signOutLocally();
});
afterEach(() => vi.unstubAllGlobals());

// Each store: what the account writes, and what another account reads of it (nothing).
const stores: Array<[string, () => unknown, () => unknown, unknown]> = [
  ['orders', () => appendOrder({ outTradeNo: 'T1', planCode: 'pro', planName: '专业版', amountFen: 2800, channel: 'wechat', createdAt: 1 }), () => readOrderHistory().map((o) => o.outTradeNo), []],
  ['hidden received files', () => hidePath('/inbox/a.pdf'), readHiddenPaths, []],
  ['transfer error log', () => logFileError('receive', 'boom', 'salary.xlsx'), () => readFileErrorLog().map((e) => e.fileName), []],
  ['sent-file history', () => appendTransferHistory({ id: '1', name: 'salary.xlsx', size: 1, direction: 'send', timestamp: 1, status: 'sent' }), () => readTransferHistory().map((e) => e.name), []],
  ['notifications last viewed', () => loadNotifications(() => 1234), readLastViewed, '0'],
  ['scanned devices', () => addScannedDevice({ shortId: 'K2M3N4P5Q', deviceName: 'PC', os: 'windows', deviceId: 'd-pc' }), () => loadScannedDevices().map((d) => d.shortId), []],
  ['Wake-on-LAN records', () => saveWolRecords([{ id: 'r', name: '书房', mac: 'AA:BB:CC:DD:EE:01' }]), () => loadWolRecords().map((r) => r.name), []],
  ['Wake-on-LAN bindings', () => bindDeviceMac('d-pc', 'AA:BB:CC:DD:EE:02'), () => getWolBinding('d-pc')?.mac ?? null, null],
];

describe('accounts apart on one phone', () => {
  it.each(stores)('%s: another account sees none of it, the account itself sees it again', async (_name, write, read, empty) => {
    signIn('alice');
    await write();
    const own = read();
    expect(own).not.toEqual(empty);
    signOutLocally();
    signIn('bob');
    expect(read()).toEqual(empty);
    signOutLocally();
    signIn('alice');
    expect(read()).toEqual(own);
  });

  it.each([
    ['the user asks for it', () => signOut()],
    ['a token the service no longer takes', async () => signOutLocally()],
  ])("a sign-out (%s) forgets the service's same-account rooms and this phone's id in the account", async (_n, out) => {
    signIn('alice');
    await registerDevice({ hwFingerprint: 'm-abcdefgh', os: 'ios', appVersion: '0.2.12', hostname: null, deviceName: 'iPhone' });
    expect(localStorage.getItem(SELF_DEVICE_KEY)).toBe('d-self');
    noteRedeemAnswer({ roomId: 'room-own', strangerWarning: false });
    await out();
    expect(serviceSaidSameAccount('room-own')).toBe(false);
    expect(localStorage.getItem(SELF_DEVICE_KEY)).toBeNull();
    signIn('bob');
    api.routes['GET /api/devices'] = [200, { items: [] }];
    await sendHeartbeat();
    expect(api.seen.filter((s) => s.includes('/heartbeat'))).toEqual([]);
  });

  it("an id found for an account that has since signed out is not kept for the next one", async () => {
    signIn('alice');
    let answer!: (r: [number, unknown]) => void;
    api.routes['POST /api/devices'] = () => new Promise((r) => (answer = r));
    const registering = registerDevice({ hwFingerprint: 'm-abcdefgh', os: 'ios', appVersion: '0.2.12', hostname: null, deviceName: 'iPhone' });
    await vi.waitFor(() => expect(api.seen).toContain('POST /api/devices'));
    signOutLocally();
    signIn('bob');
    answer([200, { id: 'd-alice-phone' }]);
    await registering;
    expect(localStorage.getItem(SELF_DEVICE_KEY)).toBeNull();
  });

  it('what an older version kept for everyone goes to the account still signed in from it, else away', () => {
    const legacy = () => {
      localStorage.setItem('mobile:order-history', JSON.stringify([{ outTradeNo: 'OLD' }]));
      localStorage.setItem('vorlith/wol-records-v1', JSON.stringify([{ id: 'r', name: '书房', mac: 'AA:BB:CC:DD:EE:01' }]));
      localStorage.setItem(SELF_DEVICE_KEY, 'd-old');
    };
    legacy();
    localStorage.setItem('user', JSON.stringify({ id: 'alice' }));
    adoptLegacyAccountStores();
    expect(localStorage.getItem('mobile:order-history')).toBeNull();
    expect(localStorage.getItem(SELF_DEVICE_KEY)).toBe('d-old');
    signIn('alice');
    expect(readOrderHistory().map((o) => o.outTradeNo)).toEqual(['OLD']);
    expect(loadWolRecords().map((r) => r.name)).toEqual(['书房']);

    signOutLocally();
    legacy();
    adoptLegacyAccountStores();
    expect(localStorage.getItem(SELF_DEVICE_KEY)).toBeNull();
    signIn('bob');
    expect(readOrderHistory()).toEqual([]);
    expect(loadWolRecords()).toEqual([]);
  });
});

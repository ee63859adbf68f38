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
import { listRecentChats } from '../messages/recentChats';
import { appendOrder, readOrderHistory } from './orders';
import { signOut } from './signOut';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../shared/testing/fakeBridge';
import { addSshHost, loadSshHosts, resetSecretsMigration } from '../../features/terminal/sshHosts';
import { lookupKnownHost, rememberKnownHost } from '../../features/terminal/knownHosts';
import { readAgentKeyVault, rememberAgentKey, resetVaultMigration } from '../../features/agent/agentKeyVault';

let api: FakeApi;
let bridge: FakeBridge;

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
  bridge = installFakeBridge();
  resetSecretsMigration();
  resetVaultMigration();
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeFakeBridge();
});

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
  [
    'saved SSH hosts and their passwords',
    () => addSshHost({ name: 'nas', host: '10.0.0.5', port: 22, username: 'root', authType: 'password', password: 'hunter2' }),
    async () => (await loadSshHosts()).map((h) => `${h.username}@${h.host} ${h.password}`),
    [],
  ],
  ['known host fingerprints', () => rememberKnownHost('10.0.0.5', 22, 'SHA256:abc'), () => lookupKnownHost('10.0.0.5', 22) ?? null, null],
  ['agent key texts', () => rememberAgentKey('k1', 'zkagent_secret'), () => readAgentKeyVault(), {}],
];

describe('accounts apart on one phone', () => {
  it.each(stores)('%s: another account sees none of it, the account itself sees it again', async (_name, write, read, empty) => {
    signIn('alice');
    await write();
    const own = await read();
    expect(own).not.toEqual(empty);
    signOutLocally();
    signIn('bob');
    expect(await read()).toEqual(empty);
    signOutLocally();
    signIn('alice');
    expect(await read()).toEqual(own);
  });

  it("the secrets in the credential store are each account's own entry: another account's secret is never read", async () => {
    signIn('alice');
    await addSshHost({ name: 'nas', host: '10.0.0.5', port: 22, username: 'root', authType: 'password', password: 'hunter2' });
    await rememberAgentKey('k1', 'zkagent_secret');
    signOutLocally();
    signIn('bob');
    const before = bridge.calls.length;
    expect(await loadSshHosts()).toEqual([]);
    expect(await readAgentKeyVault()).toEqual({});
    const read = bridge.calls.slice(before).filter((c) => c.cmd === 'secure_store_get').map((c) => c.payload.key);
    expect(read).toEqual(['ssh:secrets:bob', 'zarnik.agentKeyVault.v1:bob']);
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
      localStorage.setItem('mobile:chat-history:room-old', JSON.stringify([{ from: 'me', text: 'hi', ts: 1 }]));
    };
    legacy();
    localStorage.setItem('user', JSON.stringify({ id: 'alice' }));
    adoptLegacyAccountStores();
    expect(localStorage.getItem('mobile:order-history')).toBeNull();
    expect(localStorage.getItem(SELF_DEVICE_KEY)).toBe('d-old');
    // Another account reading first finds none of it.
    signIn('bob');
    expect(listRecentChats()).toEqual([]);
    signOutLocally();
    signIn('alice');
    expect(readOrderHistory().map((o) => o.outTradeNo)).toEqual(['OLD']);
    expect(loadWolRecords().map((r) => r.name)).toEqual(['书房']);
    expect(listRecentChats().map((c) => c.roomId)).toEqual(['room-old']);

    signOutLocally();
    legacy();
    adoptLegacyAccountStores();
    expect(localStorage.getItem(SELF_DEVICE_KEY)).toBeNull();
    signIn('bob');
    expect(readOrderHistory()).toEqual([]);
    expect(loadWolRecords()).toEqual([]);
    expect(listRecentChats()).toEqual([]);
  });

  it("an older version's saved hosts, their secrets and its agent keys go to the account signed in at start, else away", async () => {
    const legacy = () => {
      const host = { id: 'h1', name: 'nas', host: '10.0.0.5', port: 22, username: 'root', authType: 'password', createdAt: 1, updatedAt: 1 };
      localStorage.setItem('ssh:configs', JSON.stringify([host]));
      localStorage.setItem('ssh:known-hosts', JSON.stringify({ '10.0.0.5:22': 'SHA256:abc' }));
      bridge.store.set('ssh:secrets', JSON.stringify({ h1: { password: 'hunter2' }, gone: { password: 'named by no host' } }));
      bridge.store.set('zarnik.agentKeyVault.v1', JSON.stringify({ k1: 'zkagent_secret' }));
    };
    legacy();
    localStorage.setItem('user', JSON.stringify({ id: 'alice' }));
    await adoptLegacyAccountStores();
    expect([...bridge.store.keys()].sort()).toEqual(['ssh:secrets:alice', 'zarnik.agentKeyVault.v1:alice']);
    expect(JSON.parse(bridge.store.get('ssh:secrets:alice')!)).toEqual({ h1: { password: 'hunter2' } });
    signIn('alice');
    expect((await loadSshHosts()).map((h) => h.password)).toEqual(['hunter2']);
    expect(lookupKnownHost('10.0.0.5', 22)).toBe('SHA256:abc');
    expect(await readAgentKeyVault()).toEqual({ k1: 'zkagent_secret' });
    signOutLocally();
    signIn('bob');
    expect(await loadSshHosts()).toEqual([]);
    expect(lookupKnownHost('10.0.0.5', 22)).toBeUndefined();

    signOutLocally();
    bridge.store.clear();
    localStorage.clear();
    legacy();
    await adoptLegacyAccountStores();
    expect([...bridge.store.keys()]).toEqual([]);
    expect(localStorage.getItem('ssh:configs')).toBeNull();
  });

  it("keeps an older version's secrets entry for the next start while the credential store refuses the move", async () => {
    localStorage.setItem('ssh:configs', JSON.stringify([{ id: 'h1', name: 'nas', host: 'h', port: 22, username: 'u', authType: 'password' }]));
    bridge.store.set('ssh:secrets', JSON.stringify({ h1: { password: 'hunter2' } }));
    localStorage.setItem('user', JSON.stringify({ id: 'alice' }));
    bridge.failSet = true;
    await adoptLegacyAccountStores();
    expect(bridge.store.has('ssh:secrets')).toBe(true);
    bridge.failSet = false;
    await adoptLegacyAccountStores();
    expect(bridge.store.has('ssh:secrets')).toBe(false);
    signIn('alice');
    expect((await loadSshHosts()).map((h) => h.password)).toEqual(['hunter2']);
  });
});

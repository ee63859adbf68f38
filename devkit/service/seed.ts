// The accounts and devices the stand-in starts with.
import type { State } from './state.ts';

export const SEED = {
  demo: { username: 'demo', password: 'demo123', phone: '13800000000', email: 'demo@telvane.test' },
  guard: { username: 'guard', password: 'guard123', phone: '13900000000' },
} as const;

export function seed(state: State, now = Date.now()): void {
  const demo = state.addAccount(
    { id: 'u-demo', username: SEED.demo.username, phone: SEED.demo.phone, email: SEED.demo.email, displayName: 'Demo' },
    SEED.demo.password,
  );
  state.addAccount(
    { id: 'u-guard', username: SEED.guard.username, phone: SEED.guard.phone, requires2fa: true },
    SEED.guard.password,
  );
  state.addDevice({
    id: 'd-office-pc',
    accountId: demo.id,
    deviceName: '办公室台式机',
    os: 'windows',
    osVersion: '11 23H2',
    appVersion: '0.2.12',
    hwFingerprint: 'hw-office-pc',
    onlineStatus: 'online',
    lastOnlineAt: new Date(now).toISOString(),
    shortId: 'K2M3N4P5Q',
    macAddress: 'AA:BB:CC:DD:EE:01',
    processor: 'Intel Core i7-12700',
    totalMemory: '32 GB',
  });
  state.addDevice({
    id: 'd-home-nas',
    accountId: demo.id,
    deviceName: '家里的 NAS',
    os: 'linux',
    osVersion: 'Debian 12',
    appVersion: '0.2.12',
    hwFingerprint: 'hw-home-nas',
    onlineStatus: 'online',
    lastOnlineAt: new Date(now).toISOString(),
    shortId: 'H7J8K9L2M',
  });
  state.addDevice({
    id: 'd-macbook',
    accountId: demo.id,
    deviceName: 'MacBook Pro',
    os: 'macos',
    osVersion: '14.5',
    appVersion: '0.2.11',
    hwFingerprint: 'hw-macbook',
    onlineStatus: 'offline',
    lastOnlineAt: new Date(now - 3 * 3_600_000).toISOString(),
    shortId: 'R3S4T5U6V',
    macAddress: 'AA:BB:CC:DD:EE:02',
  });
}

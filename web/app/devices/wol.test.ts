// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { wakeFailureLine, WOL_BAD_BROADCAST, WOL_BAD_MAC, WOL_NO_NETWORK, WOL_NOT_ALLOWED, WOL_SEND_FAILED } from './wolFailure';
import { ownKey } from '../../shared/auth/accountKeys';
import {
  bindDeviceMac,
  getWolBinding,
  isValidMac,
  loadWolRecords,
  resolveWolTarget,
  unbindDeviceMac,
  wakeBoundDevice,
  wakeWolRecord,
} from './wol';

let sent: unknown[];
beforeEach(() => {
  localStorage.clear();
  sent = [];
  window.__TELVANE_IPC__ = {
    invoke: async (cmd, payload) => {
      if (cmd !== 'wol_send') throw `Command ${cmd} not found`;
      const { mac } = (payload as { args: { mac: string } }).args;
      if (mac === 'zz') throw 'invalid mac';
      if (mac.startsWith('fail:')) throw mac.slice(5);
      sent.push(payload);
      return null;
    },
  };
});
afterEach(() => {
  delete window.__TELVANE_IPC__;
});

describe('Wake-on-LAN', () => {
  it.each([
    ['AA:BB:CC:DD:EE:FF', true],
    ['aabb.ccdd.eeff', true],
    ['AABBCCDDEEFF', true],
    ['AA:BB:CC:DD:EE', false],
    ['AA:BB:CC:DD:EE:FF:00', false],
    ['', false],
  ])('%j valid: %s', (mac, ok) => {
    expect(isValidMac(mac)).toBe(ok);
  });

  it('sends a blank broadcast address as null and a given one trimmed', async () => {
    await wakeWolRecord({ mac: 'AA:BB:CC:DD:EE:FF', broadcastAddr: '  ' });
    await wakeWolRecord({ mac: 'AA:BB:CC:DD:EE:FF', broadcastAddr: ' 127.0.0.1 ' });
    expect(sent).toEqual([
      { args: { mac: 'AA:BB:CC:DD:EE:FF', broadcastAddr: null, port: null } },
      { args: { mac: 'AA:BB:CC:DD:EE:FF', broadcastAddr: '127.0.0.1', port: null } },
    ]);
    await expect(wakeWolRecord({ mac: 'zz' })).rejects.toThrow('invalid mac');
  });

  it.each([
    ['send_to: Network is unreachable', WOL_NO_NETWORK],
    ['send_to: No route to host', WOL_NO_NETWORK],
    ['send_to: Permission denied', WOL_NOT_ALLOWED],
    ['set_broadcast: Operation not permitted', WOL_NOT_ALLOWED],
    ['bind: Address already in use', WOL_SEND_FAILED],
    ['send_to: short datagram', WOL_SEND_FAILED],
    ['invalid broadcast addr 192.168.1.300: invalid IPv4 address syntax', WOL_BAD_BROADCAST],
    ['invalid MAC: need 12 hex digits, got 10', WOL_BAD_MAC],
  ])('a wake failing with %j fails with that text, %j beside it', async (raw, hint) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const failure = await wakeWolRecord({ mac: `fail:${raw}` }).catch((e: unknown) => e);
    expect(failure).toMatchObject({ message: raw, hint });
    expect(wakeFailureLine(failure, '唤醒失败')).toBe(`${raw}\n${hint}`);
    expect(log).toHaveBeenCalledWith(`[wol] wake failed: ${raw}`);
    log.mockRestore();
  });

  it.each([
    ['a text the plain sentence would only repeat', 'no such device', 'no such device'],
    ['an empty text', '', '唤醒失败\n' + WOL_SEND_FAILED],
    ['a failure that is no wake failure', null, '唤醒失败'],
  ])('a wake line for %s', async (_, raw, line) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const failure = raw === null ? null : await wakeWolRecord({ mac: `fail:${raw}` }).catch((e: unknown) => e);
    expect(wakeFailureLine(failure, '唤醒失败')).toBe(line);
    log.mockRestore();
  });

  it('binds a MAC, adds one record per MAC whatever its spelling, and unbinds', () => {
    const b = bindDeviceMac('0123456789ab', ' AA:BB:CC:DD:EE:FF ', ' ');
    expect(b).toMatchObject({ deviceId: '0123456789ab', mac: 'AA:BB:CC:DD:EE:FF' });
    expect(b.broadcastAddr).toBeUndefined();
    expect(loadWolRecords()).toEqual([{ id: 'dev-01234567', name: '设备 01234567', mac: 'AA:BB:CC:DD:EE:FF' }]);
    bindDeviceMac('other-device', 'aabb.ccdd.eeff', '127.0.0.1');
    expect(loadWolRecords()).toHaveLength(1);
    expect(getWolBinding('other-device')?.broadcastAddr).toBe('127.0.0.1');
    unbindDeviceMac('0123456789ab');
    expect(getWolBinding('0123456789ab')).toBeNull();
    expect(loadWolRecords()).toHaveLength(1);
    expect(() => bindDeviceMac('d', 'AA:BB')).toThrow('MAC 格式无效（需 12 位 hex）');
  });

  it('targets a device by its binding, else by a valid service MAC', async () => {
    expect(resolveWolTarget('d1', '11:22:33:44:55:66')).toEqual({ deviceId: 'd1', mac: '11:22:33:44:55:66', updatedAt: 0 });
    expect(resolveWolTarget('d1', 'nope')).toBeNull();
    bindDeviceMac('d1', 'AA:BB:CC:DD:EE:FF');
    expect(resolveWolTarget('d1', '11:22:33:44:55:66')?.mac).toBe('AA:BB:CC:DD:EE:FF');
    await expect(wakeBoundDevice('d2')).rejects.toThrow('未绑定 MAC，请先在设备详情中设置');
  });

  it('drops malformed stored records', () => {
    localStorage.setItem(ownKey('vorlith/wol-records-v1'), JSON.stringify([{ id: 'a', name: 'n', mac: 'm' }, { id: 1 }, null]));
    expect(loadWolRecords()).toEqual([{ id: 'a', name: 'n', mac: 'm' }]);
    localStorage.setItem(ownKey('vorlith/wol-records-v1'), '{}');
    expect(loadWolRecords()).toEqual([]);
  });
});

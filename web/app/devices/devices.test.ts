// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cacheKeyFor, readCache, writeCache } from './deviceCache';
import { expiryText, lastOnlineText, osLabel, splitDevices, tileColour } from './deviceText';
import { sessionPath } from './sessionAddress';
import { formatShortId, parseShortId } from './shortId';

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('short ids', () => {
  it.each([
    ['abc-def-ghj', 'ABCDEFGHJ'],
    ['23456789A', '23456789A'],
    ['  k2m 3n4-p5q ', 'K2M3N4P5Q'],
    ['abc-def-ghi', null], // I is not in the alphabet: 8 symbols remain
    ['OOO-222-333', null],
    ['2345678', null],
    ['23456789AB', null],
    ['', null],
  ])('parses %j as %j', (text, id) => {
    expect(parseShortId(text)).toBe(id);
  });

  it('groups 9 symbols and shows anything else as it is', () => {
    expect(formatShortId('23456789A')).toBe('234-567-89A');
    expect(formatShortId('1234')).toBe('1234');
    expect(formatShortId(null)).toBe('');
  });
});

describe('device cache', () => {
  it('keeps the list per user and survives until the next write', () => {
    vi.spyOn(Date, 'now').mockReturnValue(42);
    writeCache(cacheKeyFor('u1'), [{ id: 'd1' }]);
    expect(JSON.parse(localStorage.getItem('zarnik/devices/u1')!)).toEqual({ at: 42, data: [{ id: 'd1' }] });
    expect(readCache(cacheKeyFor('u1'))).toEqual([{ id: 'd1' }]);
    expect(readCache(cacheKeyFor('u2'))).toBeNull();
    expect(cacheKeyFor(null)).toBe('zarnik/devices/anon');
  });

  it.each(['[1,2]', '{"data":[]}', '{"at":"1","data":[]}', 'junk', '{"at":1}'])('reads %s as nothing', (stored) => {
    localStorage.setItem('k', stored);
    expect(readCache('k')).toBeNull();
  });
});

describe('device texts', () => {
  const now = Date.parse('2026-01-01T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();

  it.each([
    [null, ''],
    ['garbage', ''],
    [new Date(now + 60_000).toISOString(), ''],
    [ago(30_000), '刚刚在线'],
    [ago(59 * 60_000 + 59_000), '59 分钟前在线'],
    [ago(23 * 3_600_000 + 3_599_000), '23 小时前在线'],
    [ago(49 * 3_600_000), '2 天前在线'],
  ])('last online %s', (at, text) => {
    expect(lastOnlineText(at, now)).toBe(text);
  });

  it.each([
    [null, '已过期'],
    [ago(1), '已过期'],
    [new Date(now + 10_000).toISOString(), '1 分钟内有效'],
    [new Date(now + 5 * 60_000).toISOString(), '5 分钟内有效'],
    [new Date(now + 150 * 60_000).toISOString(), '3 小时内有效'],
  ])('expiry %s', (at, text) => {
    expect(expiryText(at, now)).toBe(text);
  });

  it('labels systems, colours tiles and splits the list around this phone', () => {
    expect(['Darwin', 'windows', 'ubuntu-linux', 'Android', 'ios', 'haiku', ''].map(osLabel)).toEqual([
      'macOS', 'Windows', 'Linux', 'Android', 'iOS', 'haiku', '设备',
    ]);
    expect(tileColour({ onlineStatus: 'offline', os: 'windows' })).toBe('#d6d3cd');
    expect(tileColour({ onlineStatus: 'online', os: 'windows' })).toBe('#2a3340');
    expect(tileColour({ onlineStatus: 'online', os: 'macos' })).toBe('#3a3a3a');
    expect(tileColour({ onlineStatus: 'online', os: 'linux' })).toBe('#2f2c28');
    const list = [
      { id: 'me', hwFingerprint: 'm-self', onlineStatus: 'online' },
      { id: 'a', onlineStatus: 'online' },
      { id: 'b', onlineStatus: 'busy' },
    ];
    const s = splitDevices(list, 'm-self');
    expect([s.self?.id, s.online.map((d) => d.id), s.offline.map((d) => d.id)]).toEqual(['me', ['a'], ['b']]);
  });
});

describe('session address', () => {
  it('carries the room and the query keys', () => {
    expect(sessionPath('room/1', { role: 'controller', remoteOs: 'windows', sessionId: 's1', sameAccount: true })).toBe(
      '/session/room%2F1?role=controller&remoteOs=windows&sessionId=s1&sameAccount=1',
    );
    expect(sessionPath('r', { role: 'controller' })).toBe('/session/r?role=controller');
  });
});

describe('pull to refresh', () => {
  it('pulls half the travel, at most 72 px, never upwards; 56 px is needed to refresh', async () => {
    const { pullDistance, PULL_TRIGGER } = await import('./usePullToRefresh');
    expect([pullDistance(100, 60), pullDistance(100, 210), pullDistance(100, 400)]).toEqual([0, 55, 72]);
    expect(pullDistance(100, 210) < PULL_TRIGGER).toBe(true);
    expect(pullDistance(100, 212)).toBe(PULL_TRIGGER);
  });
});

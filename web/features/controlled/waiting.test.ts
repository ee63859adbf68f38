// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlledWaiting, pickInvitation, type ActiveSession, type WaitingDeps } from './waiting';
import { installFakeNative } from './testing/fakes';

const OPENED = Date.parse('2026-05-01T10:00:00Z');
const iso = (ms: number) => new Date(ms).toISOString();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(OPENED);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  installFakeNative();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TELVANE_IPC__;
});

describe('the invitation of a computer', () => {
  const windowStart = OPENED - 3000;
  it.each<[string, ActiveSession[], string | null]>([
    ['a session 2 s before the page opened is taken', [{ roomId: 'r1', startedAt: iso(OPENED - 2000) }], 'r1'],
    ['one 4 s before is not', [{ roomId: 'r1', startedAt: iso(OPENED - 4000) }], null],
    ['one without a start time always is', [{ roomId: 'r2' }], 'r2'],
    ['one with an unreadable start time always is', [{ roomId: 'r3', startedAt: 'soon' }], 'r3'],
    ['entries without a room are skipped', [{ startedAt: iso(OPENED) }, { roomId: '' }, { roomId: 'r4', startedAt: iso(OPENED) }], 'r4'],
  ])('%s', (_n, items, room) => {
    expect(pickInvitation(items, windowStart)).toBe(room);
  });
});

function poller(deps: Partial<WaitingDeps>) {
  const rooms: string[] = [];
  const w = new ControlledWaiting((r) => rooms.push(r), deps);
  return { w, rooms };
}

describe('waiting for a computer', () => {
  it('polls every 1.5 s after the last poll ended and hands over the first fresh room', async () => {
    const sessions = vi.fn<(id: string) => Promise<ActiveSession[]>>(async () => []);
    const { w, rooms } = poller({ selfDeviceId: async () => 'dev-1', activeSessions: sessions });
    w.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.view.get().waitingText).toBe('权限准备中 · 等待电脑在「我的设备」点连接…');
    expect(w.view.get().nativeStatus?.platform).toBe('ios');
    sessions.mockImplementation(async () => [{ roomId: 'room-new', startedAt: iso(Date.now()) }]);
    await vi.advanceTimersByTimeAsync(1499);
    expect(rooms).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(rooms).toEqual(['room-new']);
    expect(sessions).toHaveBeenCalledWith('dev-1');
    await vi.advanceTimersByTimeAsync(5000);
    expect(sessions).toHaveBeenCalledTimes(2);
  });

  it('says what it waits for: a device id, or the failure', async () => {
    const { w } = poller({ selfDeviceId: async () => null, activeSessions: async () => [] });
    w.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.view.get().waitingText).toBe('正在注册本机设备…');
    w.stop();
    const failing = poller({
      selfDeviceId: async () => 'dev-1',
      activeSessions: async () => Promise.reject(new Error('404 Not Found: the device was removed from this account')),
    });
    failing.w.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(failing.w.view.get().waitingText).toBe('等待中（404 Not Found: the device was removed fr）');
    failing.w.stop();
  });

  it('asks for screen recording once per waiting period, not at every poll', async () => {
    const requestCapture = vi.fn(() => false);
    window.TelvaneControlled = {
      getStatusJson: () => JSON.stringify({ captureRunning: false }),
      setSessionActive: () => true,
      requestCapture,
    };
    try {
      const { w } = poller({ selfDeviceId: async () => 'dev-1', activeSessions: async () => [] });
      w.start();
      await vi.advanceTimersByTimeAsync(1500 * 5);
      expect(requestCapture).toHaveBeenCalledTimes(1);
      w.stop();
      // A new waiting period asks again.
      const again = poller({ selfDeviceId: async () => 'dev-1', activeSessions: async () => [] });
      again.w.start();
      await vi.advanceTimersByTimeAsync(1500 * 3);
      expect(requestCapture).toHaveBeenCalledTimes(2);
      again.w.stop();
    } finally {
      delete window.TelvaneControlled;
    }
  });

  it('stops polling when left, also with a poll in flight', async () => {
    let answer: (v: ActiveSession[]) => void = () => {};
    const sessions = vi.fn(() => new Promise<ActiveSession[]>((r) => (answer = r)));
    const { w, rooms } = poller({ selfDeviceId: async () => 'dev-1', activeSessions: sessions });
    w.start();
    await vi.advanceTimersByTimeAsync(0);
    w.stop();
    answer([{ roomId: 'late' }]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(rooms).toEqual([]);
    expect(sessions).toHaveBeenCalledTimes(1);
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeSession } from './fakeEnv';
import { BROKEN_GAVE_UP_TEXT, FROZEN_GAVE_UP_TEXT } from './recovery';
import { StreamControl } from './streamControl';

const T0 = 1_700_000_000_000;
const settings = { quality: 'auto', frameRate: 60, resolutionMode: 'follow', adaptive: false };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

/** A session whose picture stopped `silence` ms ago, polled every 2 s for `ms`. */
function stalled(silence: number, over: Parameters<typeof fakeSession>[0] = {}) {
  const f = fakeSession({ video: true, fps: 0, lastVideoAt: T0 - silence, ...over });
  const c = new StreamControl(f.env, settings);
  const times: number[] = [];
  const poll = (n: number) => {
    for (let i = 0; i < n; i++) {
      vi.advanceTimersByTime(2_000);
      const before = f.sent.length + f.restarts;
      c.recovery.poll();
      if (f.sent.length + f.restarts > before) times.push(Date.now() - T0);
    }
  };
  return { f, c, poll, times };
}

describe('buffering notice', () => {
  it('shows after 2.8 s of silence, not before', () => {
    const a = stalled(0);
    a.c.recovery.poll();
    expect(a.f.notice).toBeNull();
    vi.advanceTimersByTime(2_000);
    a.c.recovery.poll();
    expect(a.f.notice).toBeNull();
    vi.advanceTimersByTime(1_000);
    a.c.recovery.poll();
    expect(a.f.notice).toEqual({ reason: 'network', text: '优化连接路径' });
  });

  it('is not shown before the first picture or without a key', () => {
    const a = stalled(60_000, { video: false });
    a.poll(3);
    expect(a.f.notice).toBeNull();
    const b = stalled(60_000, { kex: false });
    b.poll(3);
    expect(b.f.notice).toBeNull();
    expect(b.f.sent).toHaveLength(0);
  });
});

describe('frozen picture', () => {
  it('makes four light recoveries 2.6 s apart, then gives up', () => {
    const a = stalled(8_000);
    a.poll(12);
    expect(a.f.tunes()).toHaveLength(4);
    expect(a.times).toEqual([2_000, 6_000, 10_000, 14_000]);
    expect(a.f.tunes()[0]).toEqual({
      frameRate: 30, fps: 30, quality: 'hd', codec: 'H264', suggested_codec: 'H264', maxWidth: 1920, maxHeight: 1080,
      jpeg_quality: 88, soft_tune: false, stream_cap_only: true,
    });
    expect(a.c.state.lastSignature).toBe('hd|1920x1080|30|H264');
    expect(a.c.state.gaveUp).toBe(true);
    expect(a.c.getSnapshot().gaveUp).toBe(true);
    expect(a.f.error).toBe(FROZEN_GAVE_UP_TEXT);
    expect(a.f.notice).toBeNull();
    expect(a.f.logs.filter((l) => l[0] === '[soft-recover]').map((l) => l[1])).toEqual(['1/4', '2/4', '3/4', '4/4']);
  });

  it('holds the adaptive loop back for 7 s after a light recovery', () => {
    const a = stalled(8_000);
    a.poll(1);
    expect(Date.now() - a.c.state.lastApplyAt).toBe(0);
  });

  it('locked to JPEG: the JPEG preset and no switch back to H.264', () => {
    const a = stalled(8_000, { lock: true });
    a.poll(1);
    expect(a.f.tunes()[0]).toMatchObject({ codec: 'Jpeg', suggested_codec: 'Jpeg', jpeg_quality: 82, soft_tune: true });
    vi.advanceTimersByTime(5_000);
    expect(a.f.tunes()).toHaveLength(1);
  });

  it('without H.264 support but unlocked, switches back after 1.6 s once allowed', () => {
    const a = stalled(8_000, { h264: false });
    a.poll(1);
    expect(a.f.tunes()[0]).toMatchObject({ codec: 'Jpeg' });
    a.f.s.h264 = true;
    vi.advanceTimersByTime(1_600);
    expect(a.f.tunes()[1]).toMatchObject({ promote_h264: true, codec: 'H264', quality: 'hd', frameRate: 60, maxWidth: 1920 });
    expect(a.f.s.promoted).toBe(true);
  });

  it('pictures flowing again reset the counts and clear recovery errors', () => {
    const a = stalled(8_000);
    a.poll(12);
    expect(a.c.state.gaveUp).toBe(true);
    a.f.s.fps = 24;
    a.f.s.lastVideoAt = Date.now();
    a.poll(1);
    expect(a.c.state).toMatchObject({ softCount: 0, hardCount: 0, gaveUp: false });
    expect(a.f.error).toBeNull();
    a.f.error = 'turn: boom';
    a.poll(1);
    expect(a.f.error).toBe('turn: boom');
  });
});

describe('broken link', () => {
  it('restarts ICE with growing waits, six times, then gives up', () => {
    const a = stalled(0, { ice: 'disconnected', video: false });
    a.poll(40);
    expect(a.f.restarts).toBe(6);
    // 1.8 s, 2.79 s, 4.32 s, 6.70 s, 10.39 s and 14 s after the one before, each at the next 2 s poll
    expect(a.times).toEqual([2_000, 6_000, 12_000, 20_000, 32_000, 46_000]);
    expect(a.f.offerMarks).toBe(6);
    expect(a.f.error).toBe(BROKEN_GAVE_UP_TEXT);
    expect(a.c.state.gaveUp).toBe(true);
    expect(a.f.logs.find((l) => l[0] === '[ice-recover]')).toEqual(['[ice-recover]', '1/6', 'disconnected']);
  });

  it('a closed connection counts as broken and shows the network notice', () => {
    const a = stalled(0, { connection: 'closed', ice: 'connected' });
    a.poll(1);
    expect(a.f.restarts).toBe(1);
    expect(a.f.notice).toEqual({ reason: 'network', text: '优化连接路径' });
  });
});

describe('network change and manual reconnect', () => {
  it('restarts ICE on a network change at most every 1.5 s', () => {
    const f = fakeSession({ video: true });
    const c = new StreamControl(f.env, settings);
    c.recovery.onNetworkChange('online');
    expect(f.restarts).toBe(1);
    expect(f.notice).toEqual({ reason: 'network', text: '优化连接路径' });
    vi.advanceTimersByTime(1_000);
    c.recovery.onNetworkChange('connection');
    expect(f.restarts).toBe(1);
    vi.advanceTimersByTime(500);
    c.recovery.onNetworkChange('connection');
    expect(f.restarts).toBe(2);
    expect(f.logs.at(-1)).toEqual(['[net] network changed (connection) → proactive iceRestart']);
    f.s.ctrl = false;
    vi.advanceTimersByTime(5_000);
    c.recovery.onNetworkChange('online');
    expect(f.restarts).toBe(2);
  });

  it('the window online event reaches the listener while started', () => {
    const f = fakeSession();
    const c = new StreamControl(f.env, settings);
    c.start();
    window.dispatchEvent(new Event('online'));
    c.stop();
    vi.advanceTimersByTime(5_000);
    window.dispatchEvent(new Event('online'));
    expect(f.restarts).toBe(1);
    expect(f.notice).toBeNull(); // no picture yet
  });

  it('a network restart holds the recovery poll back', () => {
    const a = stalled(0, { ice: 'failed' });
    a.c.recovery.onNetworkChange('online');
    a.f.restarts = 0;
    vi.advanceTimersByTime(1_000);
    a.c.recovery.poll();
    expect(a.f.restarts).toBe(0);
  });

  it('a link that starts over turns a recovery that gave up back on, without a nudge', () => {
    const a = stalled(8_000);
    const changed = vi.fn();
    a.c.subscribe(changed);
    a.poll(12);
    expect(a.c.getSnapshot().gaveUp).toBe(true);
    const tunes = a.f.tunes().length;
    a.c.recovery.resetForNewLink();
    expect(a.c.state).toMatchObject({ softCount: 0, hardCount: 0, gaveUp: false });
    expect(a.c.getSnapshot().gaveUp).toBe(false);
    expect(a.f.tunes()).toHaveLength(tunes);
    a.poll(1);
    expect(a.f.tunes()).toHaveLength(tunes + 1);
  });

  it('the manual reconnect resets the counts and sends the nudge', () => {
    const a = stalled(8_000, { lock: true });
    a.poll(12);
    a.c.recovery.prepareManualReconnect();
    expect(a.c.state).toMatchObject({ softCount: 0, hardCount: 0, gaveUp: false, lastRecoveryAt: Date.now() });
    expect(a.f.s.promoted).toBe(false);
    expect(a.f.s.lock).toBe(false);
    expect(a.f.tunes().at(-1)).toEqual({
      frameRate: 60, fps: 60, quality: 'hd', codec: 'H264', suggested_codec: 'H264', maxWidth: 1920, maxHeight: 1080,
      jpeg_quality: 88, soft_tune: true, stream_cap_only: true,
    });
  });
});

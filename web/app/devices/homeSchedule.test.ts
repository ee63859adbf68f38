// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deviceTiming, startHomeSchedule, UNREAD_POLL_MS } from './homeSchedule';

let counts: Record<string, number>;
let stop: () => void;
const task = (name: string) => async () => {
  counts[name] = (counts[name] ?? 0) + 1;
};
const tasks = () => ({ heartbeat: task('heartbeat'), reRegister: task('reRegister'), roster: task('roster'), unread: task('unread') });

function setVisibility(v: 'visible' | 'hidden', announce = true) {
  Object.defineProperty(document, 'visibilityState', { value: v, configurable: true });
  if (announce) document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  vi.useFakeTimers();
  counts = {};
  setVisibility('visible', false);
});
afterEach(() => {
  stop?.();
  vi.useRealTimers();
});

describe('home schedule', () => {
  it('beats only while visible and re-registers on every third visible beat', () => {
    stop = startHomeSchedule(tasks());
    vi.advanceTimersByTime(deviceTiming.heartbeatMs * 2);
    setVisibility('hidden');
    vi.advanceTimersByTime(deviceTiming.heartbeatMs * 5);
    expect([counts.heartbeat, counts.reRegister]).toEqual([2, undefined]);
    setVisibility('visible'); // becoming visible re-registers too
    expect(counts.reRegister).toBe(1);
    vi.advanceTimersByTime(deviceTiming.heartbeatMs);
    expect([counts.heartbeat, counts.reRegister]).toEqual([3, 2]);
  });

  it('polls the roster every 20 s and the unread count at once and every 30 s, while visible', () => {
    stop = startHomeSchedule(tasks());
    expect(counts.unread).toBe(1);
    vi.advanceTimersByTime(60_000);
    expect([counts.roster, counts.unread]).toEqual([3, 1 + 60_000 / UNREAD_POLL_MS]);
    setVisibility('hidden');
    vi.advanceTimersByTime(60_000);
    expect([counts.roster, counts.unread]).toEqual([3, 3]);
  });

  it('re-registers on focus and stops everything when stopped', () => {
    stop = startHomeSchedule(tasks());
    window.dispatchEvent(new Event('focus'));
    expect(counts.reRegister).toBe(1);
    stop();
    window.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(10 * 60_000);
    expect([counts.reRegister, counts.heartbeat ?? 0, counts.roster ?? 0]).toEqual([1, 0, 0]);
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { TOKEN_REFRESH_MS, watchSignedInPeriods } from './tokenPeriod';

let refreshes: number;
let profiles: number;
let stop: () => void;

const deps = {
  refresh: async () => {
    refreshes++;
    useAuthStore.setState({ accessToken: `t${refreshes}` }); // a refresh that answers a new token
    return true;
  },
  refreshProfile: async () => {
    profiles++;
  },
};

function setVisibility(v: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { value: v, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  vi.useFakeTimers();
  refreshes = 0;
  profiles = 0;
  useAuthStore.setState({ accessToken: null, user: null });
});
afterEach(() => {
  stop?.();
  vi.useRealTimers();
});

describe('signed-in periods', () => {
  it('refreshes once at the start, every 600 s, and when the page becomes visible', async () => {
    useAuthStore.setState({ accessToken: 'stored' });
    stop = watchSignedInPeriods(deps);
    await vi.advanceTimersByTimeAsync(0);
    expect([refreshes, profiles]).toEqual([1, 1]);
    await vi.advanceTimersByTimeAsync(TOKEN_REFRESH_MS - 1);
    expect(refreshes).toBe(1); // the new token neither refreshed again nor restarted the timer
    await vi.advanceTimersByTimeAsync(1);
    expect([refreshes, profiles]).toEqual([2, 1]);
    setVisibility('hidden');
    setVisibility('visible');
    await vi.advanceTimersByTimeAsync(0);
    expect([refreshes, profiles]).toEqual([3, 2]);
  });

  it('ends with the token and begins again at the next sign-in', async () => {
    stop = watchSignedInPeriods(deps);
    await vi.advanceTimersByTimeAsync(TOKEN_REFRESH_MS * 2);
    expect(refreshes).toBe(0);
    useAuthStore.setState({ accessToken: 'signed-in' });
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshes).toBe(1);
    useAuthStore.setState({ accessToken: null });
    await vi.advanceTimersByTimeAsync(TOKEN_REFRESH_MS * 2);
    setVisibility('visible');
    expect(refreshes).toBe(1);
    useAuthStore.setState({ accessToken: 'again' });
    await vi.advanceTimersByTimeAsync(0);
    expect(refreshes).toBe(2);
  });
});

// A clock over vitest's fake timers: animation frames are 16 ms timers.
import type { Clock } from '../clock';

export const fakeTimerClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms) as unknown as number,
  clearTimeout: (id) => clearTimeout(id),
  requestFrame: (fn) => setTimeout(() => fn(Date.now()), 16) as unknown as number,
  cancelFrame: (id) => clearTimeout(id),
};

// Time for the input modules: the page's timers and animation frames, replaceable in tests.

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(id: number): void;
  requestFrame(fn: (t: number) => void): number;
  cancelFrame(id: number): void;
}

export const pageClock: Clock = {
  now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms) as unknown as number,
  clearTimeout: (id) => window.clearTimeout(id),
  requestFrame: (fn) =>
    typeof window.requestAnimationFrame === 'function'
      ? window.requestAnimationFrame(fn)
      : (window.setTimeout(() => fn(pageClock.now()), 16) as unknown as number),
  cancelFrame: (id) => {
    if (typeof window.cancelAnimationFrame === 'function') window.cancelAnimationFrame(id);
    else window.clearTimeout(id);
  },
};

export function sleep(clock: Clock, ms: number): Promise<void> {
  return new Promise((resolve) => {
    clock.setTimeout(resolve, Math.max(0, ms));
  });
}

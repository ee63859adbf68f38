// What a test run asks of the page, set by the run itself (DevTools) before the session screen
// mounts: the automation handle, and shorter consent time-outs. Absent in normal use.
import type { LinkTiming } from './linkRules';

export interface TelvaneTestHooks {
  /** Install `__jointSession` while a session screen is mounted. */
  jointSession?: boolean;
  /** Overrides of the link's timing (for example `confirmTimeoutMs`). */
  timing?: Partial<LinkTiming>;
  /** Filled with performance.now() stamps: "mount", "kexDone", "chOpen", "firstPicture". */
  marks?: Record<string, number>;
  /** Filled with one entry per decrypted picture (benchmarks); kept to the newest 20,000. */
  frameTrace?: Array<{ tag: string; ptsMs: number; arrivedAt: number; openedAt: number }>;
}

export function mark(name: string): void {
  const m = testHooks().marks;
  if (m && typeof m === 'object' && m[name] === undefined) m[name] = performance.now();
}

/** The trace a benchmark asked for, or null. */
export function frameTrace(): NonNullable<TelvaneTestHooks['frameTrace']> | null {
  const t = testHooks().frameTrace;
  return Array.isArray(t) ? t : null;
}

declare global {
  interface Window {
    __telvaneTestHooks?: TelvaneTestHooks;
  }
}

export function testHooks(): TelvaneTestHooks {
  if (typeof window === 'undefined') return {};
  const h = window.__telvaneTestHooks;
  return h && typeof h === 'object' ? h : {};
}

/** Only finite, positive numbers for known keys are taken. */
export function testTiming(): Partial<LinkTiming> {
  const t = testHooks().timing;
  if (!t || typeof t !== 'object') return {};
  const out: Partial<LinkTiming> = {};
  for (const [k, v] of Object.entries(t)) {
    if (typeof v === 'number' && Number.isFinite(v) && v > 0) (out as Record<string, number>)[k] = v;
  }
  return out;
}

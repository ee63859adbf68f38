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
  /**
   * Filled with one entry per opened picture (benchmarks), kept to the newest 20,000: when its first
   * piece came, when it was whole, when its decrypt call started and ended, and from the surface when
   * its decode started (JPEG) and ended, when it was drawn and shown by the next frame (ms since the
   * epoch), and the index the test picture's band spells in the painted pixels (where the picture
   * worker paints).
   */
  frameTrace?: FrameTraceEntry[];
}

export interface FrameTraceEntry {
  tag: string;
  ptsMs: number;
  firstPieceAt?: number;
  arrivedAt?: number;
  bridgeAt?: number;
  openedAt?: number;
  startedAt?: number;
  decodedAt?: number;
  drawnAt?: number;
  presentedAt?: number;
  /** Read from the painted pixels; null when the band could not be read. */
  paintedIndex?: number | null;
}

/** Adds the surface's times to the traced picture of this time stamp (newest first). */
export function traceStamp(
  ptsMs: number,
  times: Pick<FrameTraceEntry, 'startedAt' | 'decodedAt' | 'drawnAt' | 'presentedAt' | 'paintedIndex'>,
): void {
  const t = frameTrace();
  if (!t) return;
  for (let i = t.length - 1; i >= Math.max(0, t.length - 64); i--) {
    if (t[i].ptsMs === ptsMs) {
      Object.assign(t[i], times);
      return;
    }
  }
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

// Pure rules of the session set-up: timing, peer keys, the consent request, decrypt errors,
// the opening messages and the ordered delivery of pictures.
import { readPeerKey } from './peerKey';
import type { PrivacySettings } from './sessionTypes';
import type { WaitTiming } from './waitWatch';

export const linkTiming = Object.freeze({
  pubkeyResendMs: 2_500,
  pubkeyMaxResends: 20,
  confirmResendMs: 3_000,
  confirmTimeoutMs: 45_000,
  sameAccountWindowMs: 90_000,
  offerMinGapMs: 2_500,
  offerRetryMs: 3_000,
  openingDelayMs: 120,
  decryptShowAfter: 8,
  decryptRefreshMs: 2_000,
  minFrameBytes: 24,
  /** A peer key that changes again this soon after a fresh exchange is not followed. */
  renewMinGapMs: 10_000,
});

export type LinkTiming = { -readonly [K in keyof typeof linkTiming]: number } & WaitTiming;

/** The peer's key as 64 lowercase hex characters, or the line that logs why it was refused. */
export function normalisePeerKey(hex: unknown): { key: string } | { rejected: string } {
  const k = readPeerKey(hex);
  return k.ok ? { key: k.hex } : { rejected: `忽略异常 pubkey len=${k.length} head=${k.head || '∅'}` };
}

/** "用户 " + first 3 + "****" + last 4 for a number of at least 7 characters, else "手机用户". */
export function controllerLabel(phone: string | null | undefined): string {
  const p = phone ?? '';
  return p.length >= 7 ? `用户 ${p.slice(0, 3)}****${p.slice(-4)}` : '手机用户';
}

const base36 = (n: number, r: () => number = Math.random) =>
  Array.from({ length: n }, () => Math.floor(r() * 36).toString(36)).join('');

export function makeConfirmRequestId(now: number = Date.now(), r: () => number = Math.random): string {
  return `cr_${now.toString(36)}_${base36(6, r)}`;
}

export const randomBase36 = base36;

/** `sameAccount` from the query string or, with hash routing, from the part of the hash after "?". */
export function readSameAccount(search: string, hash: string): boolean {
  const fromQuery = (q: string) => {
    const v = new URLSearchParams(q).get('sameAccount');
    return v === '1' || v === 'true';
  };
  const i = hash.indexOf('?');
  return fromQuery(search) || (i >= 0 && fromQuery(hash.slice(i + 1)));
}

/** The texts of a refused consent: confirm state and what the screen shows. */
export function rejectOutcome(reason: unknown): { reason: string; state: 'timeout' | 'rejected'; text: string } {
  const r = typeof reason === 'string' && reason ? reason : 'user_reject';
  return r === 'timeout'
    ? { reason: r, state: 'timeout', text: '对方确认超时，连接已取消' }
    : { reason: r, state: 'rejected', text: '对方拒绝了远程控制请求' };
}

export const CONFIRM_TIMEOUT_TEXT = '对方确认超时，连接已取消';

/** Decrypt failures: nothing shown before the eighth; refreshed at most every 2 s. */
export class DecryptErrors {
  count = 0;
  shown = false;
  /** The last message failed to open: the keys of the two sides may disagree. */
  failing = false;
  /** The text on the error line while `shown`. */
  private shownText: string | null = null;
  private lastAt = 0;

  constructor(
    private readonly showAfter = linkTiming.decryptShowAfter,
    private readonly refreshMs = linkTiming.decryptRefreshMs,
  ) {}

  /** After a good frame: the shown error text that is to be cleared, or null. */
  success(): string | null {
    this.failing = false;
    if (!this.shown) return null;
    const text = this.shownText;
    this.shown = false;
    this.shownText = null;
    this.count = 0;
    return text;
  }

  /** After a failure: the text to show, a line to log, or nothing. */
  failure(error: string, now: number): { show: string } | { log: string } | null {
    this.count += 1;
    this.failing = true;
    if (this.shown && now - this.lastAt <= this.refreshMs) return null;
    this.lastAt = now;
    const lower = error.toLowerCase();
    const text = lower.includes('kex')
      ? '密钥未就绪，请等待协商完成'
      : lower.includes('crypto') || lower.includes('decrypt')
        ? '画面解密失败（密钥不一致或分片损坏）。请两端退出会话重连，并确认 Mac/手机登录同一账号'
        : error;
    if (this.count >= this.showAfter) {
      this.shown = true;
      this.shownText = `decrypt: ${text}`;
      return { show: this.shownText };
    }
    return { log: `[e2e] decrypt fail #${this.count}: ${error}` };
  }
}

/** The tag of a sealed frame, read from its nonce (bytes 8..12), without opening it. */
export function wireTag(frame: Uint8Array): string {
  if (frame.byteLength < 12) return '';
  return String.fromCharCode(frame[8], frame[9], frame[10], frame[11]);
}

/** The sequence value a frame was sealed with (nonce bytes 0-7, big-endian); -1 for a short frame. */
export function wireSeq(frame: Uint8Array): bigint {
  if (frame.byteLength < 8) return -1n;
  return new DataView(frame.buffer, frame.byteOffset, 8).getBigUint64(0);
}

/**
 * Delivers results in the order their slots were taken, whatever order they settle in: the frames
 * of one video surface must reach their sink in arrival order. A slot settled with null is skipped.
 */
export class OrderedLane<T> {
  private next = 0;
  private head = 0;
  private readonly done = new Map<number, T | null>();

  constructor(private readonly deliver: (value: T) => void) {}

  take(): number {
    return this.next++;
  }

  settle(slot: number, value: T | null): void {
    this.done.set(slot, value);
    while (this.done.has(this.head)) {
      const v = this.done.get(this.head)!;
      this.done.delete(this.head);
      this.head++;
      if (v !== null) this.deliver(v);
    }
  }

  get waiting(): number {
    return this.next - this.head;
  }
}

/**
 * The privacy settings sent when "ctrl" opens: the user's own, clipboard sync included (the agent
 * stops syncing when told false), in the opening message's four keys.
 */
export function openingPrivacy(p: PrivacySettings): Pick<PrivacySettings, 'clipboardSync' | 'lockOnEnd' | 'muteHost' | 'privacyBlackout'> {
  return { clipboardSync: p.clipboardSync, lockOnEnd: p.lockOnEnd, muteHost: p.muteHost, privacyBlackout: p.privacyBlackout };
}

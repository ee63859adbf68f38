// How long each step of the road to a running session may take before the screen says what is
// wrong: no signalling, no peer, no channel, no picture, or a link that broke under a picture.
// Consent has its own time-out; a refused or timed-out request and a recovery that gave up end it.
import type { ConfirmState } from './sessionTypes';

export const waitTiming = Object.freeze({
  /** Signalling not joined. */
  signallingWaitMs: 20_000,
  /** Joined, consent given or not asked for, and no key from the other side. */
  peerWaitMs: 20_000,
  /** Key and consent done, "ctrl" not open. */
  channelWaitMs: 20_000,
  /** "ctrl" open, no picture yet. */
  pictureWaitMs: 20_000,
  /** A picture was shown, the link is broken and no picture came for this long. */
  linkLostMs: 12_000,
  watchEveryMs: 1_000,
});

export type WaitTiming = { -readonly [K in keyof typeof waitTiming]: number };

export type WaitPhase = 'ended' | 'consent' | 'signalling' | 'peer' | 'channel' | 'picture' | 'live';

export interface WaitInputs {
  sigStatus: string | null;
  kexDone: boolean;
  confirm: ConfirmState;
  chOpen: boolean;
  hasVideo: boolean;
  gaveUp: boolean;
  /** ICE or the connection reports the link as broken. */
  linkBroken: boolean;
  /** ICE connection state, for the text. */
  ice: string;
  /** Time (ms since the epoch) of the last picture; 0 for none. */
  lastVideoAt: number;
  /** Messages that arrived and did not open: the decrypt error says what is wrong then. */
  decryptFailures: number;
}

const JOINED = new Set(['joined', 'joined-ack']);

export function waitPhase(i: WaitInputs): WaitPhase {
  if (i.gaveUp || i.confirm === 'rejected' || i.confirm === 'timeout') return 'ended';
  if (i.confirm === 'waiting') return 'consent';
  if (i.chOpen) return i.hasVideo ? 'live' : 'picture';
  if (i.kexDone && i.confirm === 'accepted') return 'channel';
  if (!JOINED.has(i.sigStatus ?? '')) return 'signalling';
  return 'peer';
}

// Each text is classified by the progress overlay (no picture) into the problem that fits it, and
// offers the reconnect and leave buttons on the error line (over a picture).
export const waitTexts = {
  signalling: '无法连接信令服务器，请检查网络后点一键重连',
  peer: '对方未响应：电脑可能未开机或未运行远控应用',
  channel: (ice: string) => `连接通道未能建立（ICE ${ice}）。请检查网络后点一键重连，或开启安全中转`,
  picture: '电脑未发送画面：可能未允许屏幕录制。可点一键重连',
  linkLost: '连接已断开，正在自动重连… 可点一键重连或返回列表',
};

const isWaitText = (t: string | null): boolean =>
  !!t &&
  (t === waitTexts.signalling ||
    t === waitTexts.peer ||
    t === waitTexts.picture ||
    t === waitTexts.linkLost ||
    t.startsWith('连接通道未能建立（ICE '));

export type WaitAction = { show: string } | { clear: string } | null;

const RANK: Record<WaitPhase, number> = { signalling: 0, peer: 1, consent: 2, channel: 3, picture: 4, live: 5, ended: 6 };

/** From the phase whose text shows to this one: forward, or (under a picture) pictures again. */
const progressed = (from: WaitPhase | null, to: WaitPhase): boolean =>
  from === null || RANK[to] > RANK[from] || (from === 'live' && to === 'live');

/** Follows the phases; answers the text to show once a phase took too long, or the one to take back. */
export class WaitWatch {
  private phase: WaitPhase | null = null;
  /** Start of the current phase; the first tick sets it unless a restart did. */
  private since: number | null = null;
  private shown: string | null = null;
  /** The phase whose text is shown. */
  private shownIn: WaitPhase | null = null;

  constructor(private readonly t: WaitTiming = { ...waitTiming }) {}

  /** Starts the clock of the current phase again (the user asked to retry). */
  restart(now: number): void {
    this.since = now;
  }

  tick(i: WaitInputs, now: number, err: string | null): WaitAction {
    const phase = waitPhase(i);
    if (this.since === null || (this.phase !== null && phase !== this.phase)) this.since = now;
    this.phase = phase;
    const text = this.due(phase, i, now);
    if (text) {
      // another failure on the line already says what is wrong; under a picture the broken link's
      // own report is what the plain text stands for
      const superseded = phase === 'live' && !!err && err.startsWith('rtc-connection:');
      if (err && err !== this.shown && !isWaitText(err) && !superseded) return null;
      if (err === text) return null;
      this.shown = text;
      this.shownIn = phase;
      return { show: text };
    }
    const mine = this.shown;
    if (mine && err !== mine) this.shown = null;
    // Only progress takes the text back: a road that slid back a step (signalling dropped while
    // waiting for the peer) is no better, and the next step's own bound follows.
    if (!mine || err !== mine || !progressed(this.shownIn, phase)) return null;
    this.shown = null;
    return { clear: mine };
  }

  private due(phase: WaitPhase, i: WaitInputs, now: number): string | null {
    const waited = now - (this.since ?? now);
    switch (phase) {
      case 'signalling':
        return waited >= this.t.signallingWaitMs ? waitTexts.signalling : null;
      case 'peer':
        return waited >= this.t.peerWaitMs ? waitTexts.peer : null;
      case 'channel':
        return waited >= this.t.channelWaitMs ? waitTexts.channel(i.ice || 'new') : null;
      case 'picture':
        return waited >= this.t.pictureWaitMs && i.decryptFailures === 0 ? waitTexts.picture : null;
      case 'live': {
        const silence = i.lastVideoAt > 0 ? now - i.lastVideoAt : Infinity;
        return i.linkBroken && silence >= this.t.linkLostMs ? waitTexts.linkLost : null;
      }
      default:
        return null;
    }
  }
}

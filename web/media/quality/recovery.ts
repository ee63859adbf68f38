// The recovery poll: a stalled picture gets light retunes, a broken link ICE restarts; both give up.
import { streamRecovery } from './presets';
import { hardBackoffMs } from './sizing';
import { sendTune, type StreamEnv, type TuneSessionState } from './streamEnv';
import { nudgeTune, repromoteTune, softRecoveryTune } from './tuneMessages';

export const FROZEN_GAVE_UP_TEXT = '主屏暂无画面。可点「一键重连」，或返回设备列表';
export const BROKEN_GAVE_UP_TEXT = '连接已断开，自动重连未成功 — 可点一键重连或返回列表';
export const NETWORK_NOTICE_TEXT = '优化连接路径';
export const FROZEN_NOTICE_TEXT = '正在加载画面…';

/** Words of the error texts that pictures flowing again make obsolete. */
const RECOVERY_ERROR_WORDS = [
  'ICE=', '画面已冻结', '自动重连', '暂无画面', '轻量恢复', '连接异常', '正在恢复', '一键重连', '重连失败', '连接已断开', '网络不稳定', '优化连接',
];

const BROKEN_ICE = new Set(['failed', 'disconnected', 'closed']);
const BROKEN_CONNECTION = new Set(['failed', 'closed']);

export class StreamRecovery {
  private repromoteTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private env: StreamEnv,
    private s: TuneSessionState,
    private frameRate: () => number,
    private changed: () => void,
  ) {}

  dispose(): void {
    if (this.repromoteTimer) clearTimeout(this.repromoteTimer);
    this.repromoteTimer = null;
  }

  isBroken(): boolean {
    const { ice, connection } = this.env.peerStates();
    return BROKEN_ICE.has(ice) || BROKEN_CONNECTION.has(connection);
  }

  /** Pictures flow again: back to normal. */
  resetIfFlowing(): void {
    const env = this.env;
    if (!(env.ctrlOpen() && env.hasVideo() && env.picture().fps > 0)) return;
    const wasGaveUp = this.s.gaveUp;
    this.s.softCount = 0;
    this.s.hardCount = 0;
    this.s.gaveUp = false;
    if (env.bufferingShown()) env.clearBuffering();
    const err = env.errorText();
    if (err && RECOVERY_ERROR_WORDS.some((w) => err.includes(w))) env.setError(null);
    if (wasGaveUp) this.changed();
  }

  /** One poll; runs every 2 s while a peer exists and the key exchange is done. */
  poll(now = Date.now()): void {
    const env = this.env;
    if (!env.hasPeer() || !env.kexDone()) return;
    this.resetIfFlowing();
    const broken = this.isBroken();
    const last = env.lastVideoAt();
    const silence = last > 0 ? now - last : Infinity;
    const stalled = env.ctrlOpen() && env.hasVideo() && env.picture().fps === 0;
    const buffering = stalled && silence > streamRecovery.bufferUiMs && !this.s.gaveUp;
    const frozen = stalled && silence > streamRecovery.frozenMs;
    if (buffering && !broken && !env.bufferingShown()) {
      if (frozen) env.showBuffering('frozen', FROZEN_NOTICE_TEXT);
      else env.showBuffering('network', NETWORK_NOTICE_TEXT);
    }
    if (!(broken || frozen) || this.s.gaveUp) return;
    const wait = frozen && !broken ? streamRecovery.softBackoffMs : hardBackoffMs(this.s.hardCount);
    if (now - this.s.lastRecoveryAt < wait) return;
    if (frozen && !broken) this.softRecover(now);
    else this.hardRecover(now);
  }

  private giveUp(text: string): void {
    this.s.gaveUp = true;
    this.env.clearBuffering();
    this.env.setError(text);
    this.changed();
  }

  private softRecover(now: number): void {
    const env = this.env;
    const r = streamRecovery;
    if (this.s.softCount >= r.softMax) {
      this.giveUp(FROZEN_GAVE_UP_TEXT);
      return;
    }
    this.s.softCount++;
    this.s.lastRecoveryAt = now;
    this.s.lastApplyAt = now;
    if (!env.bufferingShown()) env.showBuffering('frozen', FROZEN_NOTICE_TEXT);
    const preset = env.h264Allowed() ? r.softTune : r.softTuneJpegFallback;
    const size = /Android/.test(env.userAgent()) ? preset.android : preset.desktop;
    sendTune(env, softRecoveryTune(preset, size));
    this.s.lastSignature = [preset.quality, `${size.width}x${size.height}`, preset.fps, preset.codec].join('|');
    if (preset.codec === 'Jpeg') {
      env.setPromoted(false);
      if (this.repromoteTimer) clearTimeout(this.repromoteTimer);
      this.repromoteTimer = setTimeout(() => {
        this.repromoteTimer = null;
        if (env.jpegLock() || !env.h264Allowed()) return;
        if (env.codecLabel() !== 'H264') {
          sendTune(env, repromoteTune(this.frameRate(), size));
          env.log('[codec] re-promote H264 after soft recover');
        }
        env.setPromoted(true);
      }, r.softThenRepromoteH264Ms);
    }
    env.log('[soft-recover]', `${this.s.softCount}/${r.softMax}`);
  }

  private hardRecover(now: number): void {
    const env = this.env;
    const r = streamRecovery;
    if (this.s.hardCount >= r.hardMax) {
      this.giveUp(BROKEN_GAVE_UP_TEXT);
      return;
    }
    this.s.hardCount++;
    this.s.lastRecoveryAt = now;
    env.markOfferForRestart();
    env.showBuffering('network', NETWORK_NOTICE_TEXT);
    env.log('[ice-recover]', `${this.s.hardCount}/${r.hardMax}`, env.peerStates().ice);
    env.restartIce().catch(() => undefined);
  }

  /** The window came online or the connection information changed. */
  onNetworkChange(cause: 'online' | 'connection', now = Date.now()): void {
    const env = this.env;
    if (!env.hasPeer() || !env.kexDone() || !env.ctrlOpen()) return;
    if (now - this.s.lastRecoveryAt < 1_500) return;
    this.s.lastRecoveryAt = now;
    env.markOfferForRestart();
    if (env.hasVideo()) env.showBuffering('network', NETWORK_NOTICE_TEXT);
    env.log(`[net] network changed (${cause}) → proactive iceRestart`);
    env.restartIce().catch(() => undefined);
  }

  /** The link started over (a new run or a renewed key exchange): recovery is on again for it. */
  resetForNewLink(): void {
    const wasGaveUp = this.s.gaveUp;
    this.s.softCount = 0;
    this.s.hardCount = 0;
    this.s.gaveUp = false;
    this.s.lastRecoveryAt = 0;
    if (wasGaveUp) this.changed();
  }

  /** The manual reconnect, before its own ICE restart: counts, flags and the nudge request. */
  prepareManualReconnect(now = Date.now()): void {
    const env = this.env;
    this.s.softCount = 0;
    this.s.hardCount = 0;
    this.s.gaveUp = false;
    env.setPromoted(false);
    env.clearJpegLock?.();
    this.s.lastRecoveryAt = now;
    env.markOfferForRestart();
    sendTune(env, nudgeTune(this.frameRate()));
    this.changed();
  }
}

// Plays the remote computer's sound: PCM frames (Opus decoded natively) scheduled back to back
// in Web Audio behind a small jitter buffer.
import { activateAudioSession, decodeAudo } from '../../shared/platform/commands';
import { audioFormat, createAudioContext } from './format';
import { base64ToBytes, bytesToBase64 } from '../../shared/base64';

export interface PlayerStats {
  running: boolean;
  frames: number;
  underruns: number;
  bufferedMs: number;
}

/** The part of an AudioContext the player uses. */
export type PlayerContext = Pick<AudioContext, 'currentTime' | 'state' | 'destination' | 'createBuffer' | 'createBufferSource' | 'resume' | 'close'>;

export interface AudioPlayerOptions {
  onStats?: (stats: PlayerStats) => void;
  createContext?: (sampleRate: number) => PlayerContext;
  /** Native Opus decode: base64 packet in, base64 PCM out. */
  decode?: (packetB64: string) => Promise<string>;
  activate?: () => Promise<unknown>;
  /** Monotonic clock in ms. */
  now?: () => number;
}

const STATS_EVERY_MS = 500;

export class AudioPlayer {
  ctx: PlayerContext | null = null;
  playhead = 0;
  started = false;
  frames = 0;
  underruns = 0;
  lastStatsEmit = 0;
  sessionActivated = false;
  targetBufferMs: number = audioFormat.targetBufferMs;
  maxBufferMs: number = audioFormat.maxBufferMs;
  /** Opus packets whose decode is still open. */
  decoding = 0;
  private epoch = 0;
  private opts: Required<Omit<AudioPlayerOptions, 'onStats'>> & Pick<AudioPlayerOptions, 'onStats'>;

  constructor(options: AudioPlayerOptions = {}) {
    this.opts = {
      onStats: options.onStats,
      createContext: options.createContext ?? createAudioContext,
      decode: options.decode ?? ((packetB64) => decodeAudo(packetB64)),
      activate: options.activate ?? (() => activateAudioSession()),
      now: options.now ?? (() => performance.now()),
    };
  }

  setBufferProfile(targetMs: number, maxMs?: number | null): void {
    if (!Number.isFinite(targetMs)) return;
    const target = Math.min(180, Math.max(30, Math.round(targetMs)));
    const given = maxMs != null && Number.isFinite(maxMs) ? maxMs : targetMs * 3.2;
    this.targetBufferMs = target;
    this.maxBufferMs = Math.max(target + 60, Math.min(480, Math.round(given)));
  }

  private ensureCtx(): PlayerContext {
    if (!this.ctx) this.ctx = this.opts.createContext(audioFormat.sampleRate);
    return this.ctx;
  }

  async resume(): Promise<void> {
    let ctx: PlayerContext;
    try {
      ctx = this.ensureCtx();
    } catch {
      return;
    }
    if (!this.sessionActivated) {
      this.sessionActivated = true;
      this.opts.activate().catch(() => undefined);
    }
    if (ctx.state === 'suspended') await ctx.resume().catch(() => undefined);
  }

  /** One `AUDO` plaintext: raw PCM of exactly one frame, else an Opus packet. */
  pushPcm(bytes: Uint8Array): void {
    if (bytes.length === 0) return;
    if (bytes.length === audioFormat.frameBytes) this.playPcmI16(bytes);
    else void this.pushOpus(bytes);
  }

  private async pushOpus(bytes: Uint8Array): Promise<void> {
    const epoch = this.epoch;
    this.decoding++;
    try {
      const pcm = base64ToBytes(await this.opts.decode(bytesToBase64(bytes)));
      // Packets decoded after the player was closed belong to the screen that went away.
      if (epoch === this.epoch) this.playPcmI16(pcm);
    } catch (e) {
      console.debug('[audio] opus decode skip', e);
    } finally {
      this.decoding--;
    }
  }

  playPcmI16(bytes: Uint8Array): void {
    let ctx: PlayerContext;
    try {
      ctx = this.ensureCtx();
    } catch {
      return;
    }
    const n = Math.floor(bytes.byteLength / 2);
    if (n === 0) return;
    const rate = audioFormat.sampleRate;
    const buffer = ctx.createBuffer(1, n, rate);
    const ch = buffer.getChannelData(0);
    const view = new DataView(bytes.buffer, bytes.byteOffset, n * 2);
    for (let i = 0; i < n; i++) ch[i] = view.getInt16(i * 2, true) / 32768;
    const now = ctx.currentTime;
    const earliest = now + this.targetBufferMs / 1000;
    if (this.playhead < earliest) {
      if (this.started) this.underruns++;
      this.playhead = earliest;
    } else if (this.playhead - now > this.maxBufferMs / 1000) {
      this.playhead = earliest;
    }
    const src = ctx.createBufferSource();
    src.buffer = buffer;
    src.connect(ctx.destination);
    src.start(this.playhead);
    this.playhead += n / rate;
    this.started = true;
    this.frames++;
    this.maybeEmitStats();
  }

  stats(): PlayerStats {
    const now = this.ctx?.currentTime ?? 0;
    return {
      running: this.ctx?.state === 'running',
      frames: this.frames,
      underruns: this.underruns,
      bufferedMs: Math.round(Math.max(0, this.playhead - now) * 1000),
    };
  }

  private maybeEmitStats(): void {
    const t = this.opts.now();
    if (t - this.lastStatsEmit < STATS_EVERY_MS) return;
    this.lastStatsEmit = t;
    try {
      this.opts.onStats?.(this.stats());
    } catch {
      // a failing listener does not stop playback
    }
  }

  close(): void {
    this.epoch++;
    const ctx = this.ctx;
    this.ctx = null;
    this.playhead = 0;
    this.started = false;
    if (!ctx) return;
    try {
      ctx.close().catch(() => undefined);
    } catch {
      // already closed
    }
  }
}

// The phone's microphone to the remote computer: 20 ms frames of s16le PCM, sealed natively as
// `AUD2` and sent one encryption call at a time.
import { asBytes, encryptAudio } from '../../shared/platform/frameCommands';
import { audioFormat, createAudioContext } from './format';

/** The part of an AudioContext the uplink uses. */
export type CaptureContext = Pick<AudioContext, 'state' | 'destination' | 'createMediaStreamSource' | 'createScriptProcessor' | 'resume' | 'close'>;

export interface MicUplinkDeps {
  getUserMedia?: (c: MediaStreamConstraints) => Promise<MediaStream>;
  createContext?: (sampleRate: number) => CaptureContext;
  /** Seals one PCM frame; answers the frame (bytes, or base64 text). */
  encrypt?: (sessionId: string, pcm: Uint8Array) => Promise<Uint8Array | string>;
}

/** Frames waiting for the bridge beyond this are dropped, oldest first (at most 160 ms of delay). */
export const MIC_QUEUE_FRAMES = 8;
const BLOCK = 2048;

/** Samples clamped to −1 … 1, × 32,767, truncated toward zero, as s16le. */
export function floatToPcm16(samples: Float32Array): Uint8Array {
  const out = new Uint8Array(samples.length * 2);
  const view = new DataView(out.buffer);
  for (let i = 0; i < samples.length; i++) {
    const v = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(i * 2, Math.trunc(v * 32767), true);
  }
  return out;
}

export class MicUplink {
  stream: MediaStream | null = null;
  ctx: CaptureContext | null = null;
  source: MediaStreamAudioSourceNode | null = null;
  processor: ScriptProcessorNode | null = null;
  pending: Float32Array = new Float32Array(0);
  stopped = true;
  sending = false;
  /** Frames sent and frames dropped (bridge busy, no session). */
  sent = 0;
  dropped = 0;
  private queue: Uint8Array[] = [];
  private deps: Required<MicUplinkDeps>;

  constructor(
    private getSessionId: () => string | null | undefined,
    private send: (frame: Uint8Array) => unknown,
    deps: MicUplinkDeps = {},
  ) {
    this.deps = {
      getUserMedia: deps.getUserMedia ?? ((c) => navigator.mediaDevices.getUserMedia(c)),
      createContext: deps.createContext ?? createAudioContext,
      encrypt: deps.encrypt ?? ((sessionId, pcm) => encryptAudio(sessionId, 'AUD2', pcm)),
    };
  }

  get active(): boolean {
    return !this.stopped && this.stream !== null;
  }

  async start(): Promise<void> {
    if (this.active) return;
    this.stopped = false;
    let stream: MediaStream;
    try {
      stream = await this.deps.getUserMedia({
        audio: { echoCancellation: true, noiseSuppression: true, channelCount: 1, sampleRate: audioFormat.sampleRate },
        video: false,
      });
    } catch (e) {
      this.stop();
      throw e;
    }
    if (this.stopped) {
      // switched off while the permission was asked
      for (const t of stream.getTracks()) t.stop();
      return;
    }
    this.stream = stream;
    try {
      const ctx = this.deps.createContext(audioFormat.sampleRate);
      this.ctx = ctx;
      this.source = ctx.createMediaStreamSource(stream);
      this.processor = ctx.createScriptProcessor(BLOCK, 1, 1);
      this.processor.onaudioprocess = (ev) => {
        if (!this.stopped) this.enqueue(ev.inputBuffer.getChannelData(0));
      };
      this.source.connect(this.processor);
      this.processor.connect(ctx.destination);
      if (ctx.state === 'suspended') await ctx.resume();
    } catch (e) {
      this.stop();
      throw e;
    }
  }

  enqueue(samples: Float32Array): void {
    const n = audioFormat.samplesPerFrame;
    const joined = new Float32Array(this.pending.length + samples.length);
    joined.set(this.pending);
    joined.set(samples, this.pending.length);
    let at = 0;
    while (joined.length - at >= n) {
      this.emitPcmFrame(joined.subarray(at, at + n));
      at += n;
    }
    this.pending = joined.slice(at);
  }

  emitPcmFrame(samples: Float32Array): void {
    if (this.stopped) return;
    this.queue.push(floatToPcm16(samples));
    while (this.queue.length > MIC_QUEUE_FRAMES) {
      this.queue.shift();
      this.dropped++;
    }
    if (!this.sending) void this.drain();
  }

  private async drain(): Promise<void> {
    this.sending = true;
    try {
      while (!this.stopped && this.queue.length) {
        const pcm = this.queue.shift() as Uint8Array;
        const sessionId = this.getSessionId();
        if (!sessionId) {
          this.dropped++;
          continue;
        }
        try {
          const sealed = await this.deps.encrypt(sessionId, pcm);
          if (this.stopped) break;
          this.send(asBytes(sealed));
          this.sent++;
        } catch {
          this.dropped++;
        }
      }
    } finally {
      this.sending = false;
    }
  }

  stop(): void {
    this.stopped = true;
    try {
      this.processor?.disconnect();
    } catch {
      // already disconnected
    }
    try {
      this.source?.disconnect();
    } catch {
      // already disconnected
    }
    if (this.processor) this.processor.onaudioprocess = null;
    this.processor = null;
    this.source = null;
    const ctx = this.ctx;
    this.ctx = null;
    if (ctx) {
      try {
        ctx.close().catch(() => undefined);
      } catch {
        // already closed
      }
    }
    for (const t of this.stream?.getTracks() ?? []) t.stop();
    this.stream = null;
    this.pending = new Float32Array(0);
    this.queue = [];
  }
}

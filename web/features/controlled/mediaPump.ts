// What the controlled side sends while "ctrl" is open: captured frames (H.264 or JPEG) or, without
// any, a status picture every few ticks; sound; the statistics of the stream. Each is sealed for
// the session and sent on "media" of the link it was taken for.
import { controlledPushFrameMeta, orNull } from '../../shared/platform/commands';
import { encryptAudio, encryptVideo } from '../../shared/platform/frameCommands';
import { errorText } from '../../shared/lib/errorText';
import type { PeerLink } from '../../session/peerLink';
import type { SignalMessage } from '../../session/signalingClient';
import { FALLBACK_HEIGHT, FALLBACK_WIDTH } from './fallbackFrame';
import { bridgeFlag, bridgeText, takeH264 } from './nativeBridge';
import { roomTiming, type RoomView } from './roomView';
import { asControlledStatus } from './status';
import type { ViewStore } from './viewStore';

export type MediaPeer = Pick<PeerLink, 'sendMedia'>;

export interface PumpDeps {
  room: string;
  view: ViewStore<RoomView>;
  sessionId(): string | null;
  kexDone(): boolean;
  /** The current link (null between links). */
  peer(): MediaPeer | null;
  left(): boolean;
  sendSignal(m: SignalMessage): void;
  sendDisplayList(): void;
  makeFallbackFrame(width: number, height: number, line: string, n: number): Promise<string>;
  log(text: string): void;
  now(): number;
}

export class MediaPump {
  private ticks = 0;
  private emptyTicks = 0;
  private framesSinceStats = 0;
  private statsAt = 0;
  private pumps: Array<ReturnType<typeof setInterval>> = [];

  constructor(private readonly d: PumpDeps) {}

  start(): void {
    this.stop();
    this.d.log(bridgeFlag('startAudio') ? 'AUDO 采集已启动' : 'AUDO 未启动（需麦克风权限）');
    this.framesSinceStats = 0;
    this.statsAt = this.d.now();
    this.pumps = [
      setInterval(() => void this.frameTick(), roomTiming.frameTickMs),
      setInterval(() => void this.audioTick(), roomTiming.audioTickMs),
      setInterval(() => this.statsTick(), roomTiming.statsMs),
    ];
  }

  stop(): void {
    for (const t of this.pumps) clearInterval(t);
    this.pumps = [];
  }

  private noteStatus(answer: unknown): void {
    const status = asControlledStatus(answer);
    if (status && !this.d.left()) this.d.view.set({ nativeStatus: status });
  }

  private countFrame(source: 'capture' | 'fallback'): void {
    const v = this.d.view.get();
    this.framesSinceStats++;
    this.d.view.set({
      framesSent: v.framesSent + 1,
      captureFrames: v.captureFrames + (source === 'capture' ? 1 : 0),
      fallbackFrames: v.fallbackFrames + (source === 'fallback' ? 1 : 0),
      frameSource: source,
    });
  }

  private async pushFrameMeta(width: number, height: number, format: string): Promise<void> {
    this.noteStatus(await orNull(() => controlledPushFrameMeta({ width, height, ptsMs: this.d.now(), format })));
  }

  private async frameTick(): Promise<void> {
    const sessionId = this.d.sessionId();
    const peer = this.d.peer();
    if (!peer || !this.d.kexDone() || !sessionId) return;
    const n = ++this.ticks;
    let width = FALLBACK_WIDTH;
    let height = FALLBACK_HEIGHT;
    let format = 'JPEG-fallback';
    const stale = () => this.d.left() || peer !== this.d.peer();
    try {
      const bs = this.d.view.get().bridgeStatus;
      const sizeFromBridge = () => {
        if (bs && bs.lastFrameWidth > 0) {
          width = bs.lastFrameWidth;
          height = bs.lastFrameHeight;
        }
      };
      let h264 = takeH264();
      if (h264) {
        this.emptyTicks = 0;
        sizeFromBridge();
        for (let i = 0; h264 && i < roomTiming.maxH264PerTick; i++) {
          const frame = await encryptVideo(sessionId, h264.b64, h264.kf);
          if (stale() || !peer.sendMedia(frame)) break;
          this.countFrame('capture');
          h264 = i + 1 < roomTiming.maxH264PerTick ? takeH264() : null;
        }
        if (stale()) return;
        if (n % roomTiming.metaEveryTicks === 1) await this.pushFrameMeta(width, height, 'H264-capture');
        if (n === 2) this.d.sendDisplayList();
        return;
      }
      let jpeg = bridgeText('takeJpegBase64');
      let source: 'capture' | 'fallback' = 'capture';
      if (jpeg) {
        this.emptyTicks = 0;
        sizeFromBridge();
        format = 'JPEG-capture';
      } else {
        this.emptyTicks++;
        if (this.emptyTicks < roomTiming.fallbackEveryTicks) return;
        this.emptyTicks = 0;
        source = 'fallback';
        const line = `room ${this.d.room.slice(0, 10)} · 待录屏授权(模拟器可点重新授权录屏)`;
        jpeg = await this.d.makeFallbackFrame(FALLBACK_WIDTH, FALLBACK_HEIGHT, line, n);
        if (stale()) return;
      }
      const frame = await encryptVideo(sessionId, jpeg, n % roomTiming.keyframeEveryTicks === 1);
      if (stale() || !peer.sendMedia(frame)) return;
      this.countFrame(source);
      const fallbackMeta =
        source === 'fallback' && this.d.view.get().fallbackFrames % roomTiming.metaEveryFallbackFrames === 1;
      if (n % roomTiming.metaEveryTicks === 1 || fallbackMeta) await this.pushFrameMeta(width, height, format);
      if (n === 2 && source === 'capture') this.d.sendDisplayList();
    } catch (e) {
      if (n % roomTiming.frameErrorLogEveryTicks === 0) this.d.log(`frame: ${errorText(e)}`);
    }
  }

  private async audioTick(): Promise<void> {
    const sessionId = this.d.sessionId();
    const peer = this.d.peer();
    if (!peer || !this.d.kexDone() || !sessionId) return;
    const pcm = bridgeText('takePcmBase64');
    if (!pcm) return;
    try {
      const frame = await encryptAudio(sessionId, 'AUDO', pcm);
      if (!this.d.left() && peer === this.d.peer() && peer.sendMedia(frame)) {
        this.d.view.set({ audioFrames: this.d.view.get().audioFrames + 1 });
      }
    } catch {
      // a lost sound frame is not worth a line
    }
  }

  private statsTick(): void {
    if (!this.d.kexDone()) return;
    const now = this.d.now();
    const secs = (now - this.statsAt) / 1000;
    const fps = secs > 0 ? Math.floor((this.framesSinceStats / secs) * 10 + 0.5) / 10 : 0;
    const { bridgeStatus: bs, frameSource } = this.d.view.get();
    this.d.sendSignal({
      kind: 'stream-stats',
      payload: {
        fps,
        codec: bs?.codec ?? 'jpeg',
        width: bs?.lastFrameWidth ?? 0,
        height: bs?.lastFrameHeight ?? 0,
        capture: bs?.captureRunning ?? false,
        source: frameSource,
      },
    });
    this.framesSinceStats = 0;
    this.statsAt = now;
  }
}

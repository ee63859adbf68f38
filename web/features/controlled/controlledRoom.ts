// The room mode of the controlled page: this phone as the controlled side of one session room.
// Keys in the controlled role, consent answered, the offer answered by a controlled PeerLink,
// INPT frames counted and, where there is a bridge, performed as its gestures,
// the status picture (or captured frames) and statistics sent back. `stop` is the leave.
import { getTurnIceServers, type IceServer } from '../../shared/api/turn';
import {
  controlledPushFrameMeta,
  e2eSetRole,
  kexDerive,
  kexGenerate,
  orNull,
} from '../../shared/platform/commands';
import { decryptWire, encryptAudio, encryptVideo } from '../../shared/platform/frameCommands';
import { errorText } from '../../shared/lib/errorText';
import { PeerLink, type PeerLinkOptions } from '../../session/peerLink';
import {
  SignalingClient,
  type SignalMessage,
  type SignalStatus,
  type SignalingOptions,
} from '../../session/signalingClient';
import { displayListPayload } from './displayList';
import { FALLBACK_HEIGHT, FALLBACK_WIDTH, makeFallbackFrame } from './fallbackFrame';
import { ControlledInputMapper, eventKind, gestureRecordJson, parseInputEvent } from './inputMapping';
import {
  bridgeFlag,
  bridgeText,
  hasControlledBridge,
  readBridgeStatus,
  readScreenSize,
  takeH264,
  type BridgeStatus,
} from './nativeBridge';
import { readPeerKey as normalisePeerKey } from '../../session/peerKey';
import { asControlledStatus, loadControlledStatus, setControlledEnabled, type ControlledStatus } from './status';
import { ViewStore } from './viewStore';

declare global {
  interface Window {
    /** The controller's last public key (64 lowercase hex characters). */
    __telvanePeerHex?: string;
  }
}

export type KeyState = 'pending' | 'sent' | 'done';
export type FrameSource = 'none' | 'capture' | 'fallback';

export interface RoomView {
  sigStatus: SignalStatus | 'idle';
  chState: 'open' | 'closed';
  kexState: KeyState;
  err: string | null;
  framesSent: number;
  captureFrames: number;
  fallbackFrames: number;
  audioFrames: number;
  inputEvents: number;
  nativeStatus: ControlledStatus | null;
  bridgeStatus: BridgeStatus | null;
  frameSource: FrameSource;
  log: string[];
}

export const initialRoomView = (): RoomView => ({
  sigStatus: 'idle',
  chState: 'closed',
  kexState: 'pending',
  err: null,
  framesSent: 0,
  captureFrames: 0,
  fallbackFrames: 0,
  audioFrames: 0,
  inputEvents: 0,
  nativeStatus: null,
  bridgeStatus: null,
  frameSource: 'none',
  log: [],
});

export const roomTiming = Object.freeze({
  frameTickMs: 33,
  audioTickMs: 20,
  statsMs: 2_000,
  statusRefreshMs: 1_500,
  /** Without frames to send, every fifth tick carries a status picture. */
  fallbackEveryTicks: 5,
  metaEveryTicks: 20,
  /** Fallback pictures between two frame records, so that they reach the native store too. */
  metaEveryFallbackFrames: 4,
  keyframeEveryTicks: 12,
  frameErrorLogEveryTicks: 40,
  maxH264PerTick: 4,
  inputLogBudget: 5,
  inputLogChars: 72,
  minWireBytes: 24,
});

type SignalLike = Pick<SignalingClient, 'connect' | 'send' | 'close'>;
type PeerLike = Pick<PeerLink, 'handleSignaling' | 'sendMedia' | 'close'>;

export interface RoomDeps {
  createSignaling(options: SignalingOptions): SignalLike;
  createPeerLink(options: PeerLinkOptions): PeerLike;
  getIceServers(): Promise<IceServer[]>;
  makeFallbackFrame(width: number, height: number, line: string, n: number): Promise<string>;
  now(): number;
}

const defaultDeps: RoomDeps = {
  createSignaling: (o) => new SignalingClient(o),
  createPeerLink: (o) => new PeerLink(o),
  getIceServers: getTurnIceServers,
  makeFallbackFrame,
  now: () => Date.now(),
};

/** Pointer events are logged as they are; keys and text only by kind and length. */
const POINTER_EVENTS = new Set(['MouseMove', 'MouseMoveRel', 'MouseDown', 'MouseUp', 'Wheel']);

export function inputLogText(text: string): string {
  const kind = eventKind(parseInputEvent(text));
  return POINTER_EVENTS.has(kind) ? text.slice(0, roomTiming.inputLogChars) : `${kind || '?'} len=${text.length}`;
}

export class ControlledRoomSession {
  readonly view = new ViewStore<RoomView>(initialRoomView());
  private readonly deps: RoomDeps;
  private left = false;
  private sessionId: string | null = null;
  private localPub: string | null = null;
  private keySent = false;
  private kexDone = false;
  private deriving = false;
  private sig: SignalLike | null = null;
  private peer: PeerLike | null = null;
  /** Callbacks of a replaced link change nothing. */
  private linkGen = 0;
  private iceServers: IceServer[] = [];
  private readonly mapper: ControlledInputMapper;
  private inputLogLeft: number = roomTiming.inputLogBudget;
  private ticks = 0;
  private emptyTicks = 0;
  private framesSinceStats = 0;
  private statsAt = 0;
  private statusTimer: ReturnType<typeof setInterval> | null = null;
  private pumps: Array<ReturnType<typeof setInterval>> = [];
  /** INPT events are handled one at a time in arrival order, whatever order their decrypts finish in. */
  private rx: Promise<void> = Promise.resolve();

  constructor(
    readonly room: string,
    private readonly token: string,
    deps: Partial<RoomDeps> = {},
  ) {
    this.deps = { ...defaultDeps, ...deps };
    this.mapper = new ControlledInputMapper(() => this.deps.now());
  }

  log(message: string): void {
    if (!this.left) this.view.log(message);
  }

  async start(): Promise<void> {
    try {
      await this.setUp();
    } catch (e) {
      if (this.left) return;
      const text = `init: ${errorText(e)}`;
      this.view.set({ err: text });
      this.log(text);
    }
  }

  /** Leaving the page: everything stops, `bye` goes out, the link and the socket close. */
  stop(): void {
    if (this.left) return;
    this.left = true;
    if (this.statusTimer) clearInterval(this.statusTimer);
    this.statusTimer = null;
    this.stopPumps();
    bridgeFlag('stopAudio');
    bridgeFlag('stopCapture');
    bridgeFlag('setSessionActive', false, false);
    this.sendSignal({ kind: 'bye', payload: {} });
    for (const close of [() => this.sig?.close(), () => this.peer?.close()]) {
      try {
        close();
      } catch {
        // closing anyway
      }
    }
    this.sig = null;
    this.peer = null;
    this.linkGen++;
  }

  private async setUp(): Promise<void> {
    await setControlledEnabled(true);
    const native = await loadControlledStatus();
    if (this.left) return;
    this.view.set({ nativeStatus: native });
    this.log(`被控入房 room=${this.room}`);
    bridgeFlag('setSessionActive', true, true);
    if (bridgeFlag('setPrivacyMode', true, true)) this.log('隐私防护已开（lockTask + 静音）');
    if (hasControlledBridge()) {
      this.log('TelvaneControlled 桥已就绪 · sessionActive');
      bridgeFlag('setPreferredCodec', 'h264');
      this.log(bridgeFlag('requestCapture') ? '已请求录屏授权（系统弹窗，优先 H.264 硬编）' : '请求录屏失败');
      this.view.set({ bridgeStatus: readBridgeStatus() });
    } else {
      this.log('无原生桥 — 使用 canvas 回退帧（本平台无录屏与注入：画面为状态图，收到的操作只计数，不执行）');
    }
    await this.generateKeys();
    if (this.left) return;
    this.sig = this.deps.createSignaling({
      token: this.token,
      room: this.room,
      onStatus: (s) => !this.left && this.view.set({ sigStatus: s }),
      onMessage: (m) => void this.onSignal(m),
    });
    try {
      this.iceServers = await this.deps.getIceServers();
      this.log(`ICE ${this.iceServers.length} servers`);
    } catch (e) {
      this.log(`TURN warn: ${errorText(e)}`);
      this.iceServers = [];
    }
    if (this.left) return;
    this.peer = this.makePeer();
    this.sig.connect();
    this.statusTimer = setInterval(() => void this.refreshStatus(), roomTiming.statusRefreshMs);
  }

  private async generateKeys(): Promise<void> {
    const kex = await kexGenerate(this.room);
    if (this.left) return;
    this.sessionId = kex.sessionId;
    this.localPub = kex.localPubkeyHex;
    // Without the role both sides would seal with the controller's role bit.
    await e2eSetRole(kex.sessionId, 'controlled');
    this.log('E2E role=controlled');
  }

  private makePeer(): PeerLike {
    const gen = ++this.linkGen;
    const live = () => gen === this.linkGen && !this.left;
    return this.deps.createPeerLink({
      signaling: { send: (m) => this.sendSignal(m) },
      role: 'controlled',
      iceServers: this.iceServers,
      onChannelOpen: () => live() && this.onOpen(),
      onChannelClose: () => live() && this.onClose(),
      onChannelMessage: (bytes) => live() && this.onWire(bytes),
      onError: (where, e) => {
        if (!live()) return;
        const text = `${where}: ${errorText(e)}`;
        this.view.set({ err: text });
        this.log(`ERR ${text}`);
      },
    });
  }

  private async refreshStatus(): Promise<void> {
    const bridge = readBridgeStatus();
    if (bridge) this.view.set({ bridgeStatus: bridge });
    const native = await loadControlledStatus();
    if (!this.left) this.view.set({ nativeStatus: native });
  }

  private sendSignal(m: SignalMessage): void {
    try {
      this.sig?.send(m);
    } catch {
      // a failed send changes nothing here
    }
  }

  private sendOwnKey(force: boolean): void {
    if (!this.sig || !this.localPub) return;
    if (!force && (this.keySent || this.kexDone)) return;
    this.sendSignal({ kind: 'pubkey', payload: { hex: this.localPub } });
    this.keySent = true;
    if (!this.kexDone) this.view.set({ kexState: 'sent' });
    this.log(force ? (this.kexDone ? 'pubkey resent (late peer)' : 'pubkey resent (peer-present)') : 'pubkey sent');
  }

  private async onSignal(m: SignalMessage): Promise<void> {
    if (this.left) return;
    const p = (m.payload && typeof m.payload === 'object' ? m.payload : {}) as Record<string, unknown>;
    try {
      switch (m.kind) {
        case 'joined':
          this.sendOwnKey(false);
          break;
        case 'peer-present':
          // After the exchange the kept key is not pushed again: a controller that starts a new
          // session would derive with it before its own new key got here. One that still waits
          // for our key says so by sending the same key again (answered in onPeerKey).
          if (this.kexDone) {
            this.log('对端重新在线（密钥已协商，等待对端公钥）');
          } else {
            this.log('对端已在线，交换安全密钥…');
            this.sendOwnKey(true);
          }
          break;
        case 'confirm':
          this.onConfirm(p);
          break;
        case 'pubkey':
          await this.onPeerKey(p.hex);
          break;
        case 'request-display-list':
        case 'viewport':
          this.sendDisplayList();
          break;
        default:
          await this.peer?.handleSignaling(m);
      }
    } catch (e) {
      this.log(`sig: ${errorText(e)}`);
    }
  }

  private onConfirm(p: Record<string, unknown>): void {
    if (p.phase !== 'request' || typeof p.requestId !== 'string' || !p.requestId) return;
    this.sendSignal({
      kind: 'confirm',
      room: this.room,
      payload: { phase: 'accept', requestId: p.requestId, sameAccount: true },
    });
    const label = typeof p.controllerLabel === 'string' && p.controllerLabel ? ` · ${p.controllerLabel}` : '';
    this.log(`同账号一点即连${label}`);
  }

  private async onPeerKey(raw: unknown): Promise<void> {
    const key = normalisePeerKey(raw);
    if (!key.ok) {
      this.log(`忽略异常 pubkey len=${key.length}`);
      return;
    }
    if (this.deriving) return;
    if (this.kexDone && key.hex === window.__telvanePeerHex) {
      // The controller repeats its key while it still waits for ours.
      this.sendOwnKey(true);
      return;
    }
    this.deriving = true;
    try {
      // A new controller key means a new session on the other side: the kept key can no longer
      // match it, so this side starts over with a fresh key pair and a fresh link.
      const renewed = this.kexDone;
      if (renewed) await this.restartExchange();
      if (this.left) return;
      if (!this.keySent) this.sendOwnKey(true);
      await kexDerive(this.sessionId, key.hex);
      if (this.left) return;
      window.__telvanePeerHex = key.hex;
      this.kexDone = true;
      this.view.set({ kexState: 'done' });
      this.log(renewed ? 'KEX re-derived（主控密钥已更新）— 等待 offer' : 'KEX done — 等待主控 offer');
    } finally {
      this.deriving = false;
    }
  }

  private async restartExchange(): Promise<void> {
    this.kexDone = false;
    this.keySent = false;
    this.view.set({ kexState: 'pending' });
    this.linkGen++;
    this.stopPumps();
    try {
      this.peer?.close();
    } catch {
      // replaced anyway
    }
    this.peer = null;
    if (this.view.get().chState === 'open') {
      this.view.set({ chState: 'closed' });
      bridgeFlag('stopAudio');
    }
    await this.generateKeys();
    if (this.left) return;
    this.peer = this.makePeer();
  }

  private onOpen(): void {
    this.view.set({ chState: 'open' });
    this.log('DataChannel open — 开始推帧/音频');
    this.sendDisplayList();
    this.startPumps();
  }

  private onClose(): void {
    this.view.set({ chState: 'closed' });
    this.log('DataChannel closed');
    this.stopPumps();
    bridgeFlag('stopAudio');
  }

  private startPumps(): void {
    this.stopPumps();
    this.log(bridgeFlag('startAudio') ? 'AUDO 采集已启动' : 'AUDO 未启动（需麦克风权限）');
    this.framesSinceStats = 0;
    this.statsAt = this.deps.now();
    this.pumps = [
      setInterval(() => void this.frameTick(), roomTiming.frameTickMs),
      setInterval(() => void this.audioTick(), roomTiming.audioTickMs),
      setInterval(() => this.statsTick(), roomTiming.statsMs),
    ];
  }

  private stopPumps(): void {
    for (const t of this.pumps) clearInterval(t);
    this.pumps = [];
  }

  private sendDisplayList(): void {
    this.sendSignal({ kind: 'display-list', payload: displayListPayload(this.view.get().bridgeStatus, readScreenSize()) });
  }

  private onWire(bytes: Uint8Array): void {
    const sessionId = this.sessionId;
    if (!this.kexDone || !sessionId || bytes.byteLength < roomTiming.minWireBytes) return;
    const opened = decryptWire(sessionId, bytes).catch(() => null);
    this.rx = this.rx
      .then(async () => {
        const frame = await opened;
        if (frame?.tag !== 'INPT' || this.left) return;
        this.onInput(new TextDecoder().decode(frame.plain));
      })
      .catch(() => {});
  }

  private onInput(text: string): void {
    this.view.set({ inputEvents: this.view.get().inputEvents + 1 });
    if (this.inputLogLeft > 0) {
      this.inputLogLeft--;
      this.log(`INPT ${inputLogText(text)}`);
    }
    // Gestures are performed by the bridge only; without one the event is counted and goes nowhere.
    const gesture = this.mapper.map(parseInputEvent(text));
    if (gesture && !this.left) bridgeFlag('enqueueGesture', gestureRecordJson(gesture));
  }

  private noteStatus(answer: unknown): void {
    const status = asControlledStatus(answer);
    if (status && !this.left) this.view.set({ nativeStatus: status });
  }

  private countFrame(source: 'capture' | 'fallback'): void {
    const v = this.view.get();
    this.framesSinceStats++;
    this.view.set({
      framesSent: v.framesSent + 1,
      captureFrames: v.captureFrames + (source === 'capture' ? 1 : 0),
      fallbackFrames: v.fallbackFrames + (source === 'fallback' ? 1 : 0),
      frameSource: source,
    });
  }

  private async pushFrameMeta(width: number, height: number, format: string): Promise<void> {
    this.noteStatus(
      await orNull(() => controlledPushFrameMeta({ width, height, ptsMs: this.deps.now(), format })),
    );
  }

  private async frameTick(): Promise<void> {
    const sessionId = this.sessionId;
    const peer = this.peer;
    if (!peer || !this.kexDone || !sessionId) return;
    const n = ++this.ticks;
    let width = FALLBACK_WIDTH;
    let height = FALLBACK_HEIGHT;
    let format = 'JPEG-fallback';
    const stale = () => this.left || peer !== this.peer;
    try {
      const bs = this.view.get().bridgeStatus;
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
        if (n === 2) this.sendDisplayList();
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
        const line = `room ${this.room.slice(0, 10)} · 待录屏授权(模拟器可点重新授权录屏)`;
        jpeg = await this.deps.makeFallbackFrame(FALLBACK_WIDTH, FALLBACK_HEIGHT, line, n);
        if (stale()) return;
      }
      const frame = await encryptVideo(sessionId, jpeg, n % roomTiming.keyframeEveryTicks === 1);
      if (stale() || !peer.sendMedia(frame)) return;
      this.countFrame(source);
      const fallbackMeta =
        source === 'fallback' && this.view.get().fallbackFrames % roomTiming.metaEveryFallbackFrames === 1;
      if (n % roomTiming.metaEveryTicks === 1 || fallbackMeta) await this.pushFrameMeta(width, height, format);
      if (n === 2 && source === 'capture') this.sendDisplayList();
    } catch (e) {
      if (n % roomTiming.frameErrorLogEveryTicks === 0) this.log(`frame: ${errorText(e)}`);
    }
  }

  private async audioTick(): Promise<void> {
    const sessionId = this.sessionId;
    const peer = this.peer;
    if (!peer || !this.kexDone || !sessionId) return;
    const pcm = bridgeText('takePcmBase64');
    if (!pcm) return;
    try {
      const frame = await encryptAudio(sessionId, 'AUDO', pcm);
      if (!this.left && peer === this.peer && peer.sendMedia(frame)) {
        this.view.set({ audioFrames: this.view.get().audioFrames + 1 });
      }
    } catch {
      // a lost sound frame is not worth a line
    }
  }

  private statsTick(): void {
    if (!this.kexDone) return;
    const now = this.deps.now();
    const secs = (now - this.statsAt) / 1000;
    const fps = secs > 0 ? Math.floor((this.framesSinceStats / secs) * 10 + 0.5) / 10 : 0;
    const { bridgeStatus: bs, frameSource } = this.view.get();
    this.sendSignal({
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

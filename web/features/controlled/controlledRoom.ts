// The room mode of the controlled page: this phone as the controlled side of one session room.
// Keys in the controlled role (`controlledKeys.ts`), consent answered, the offer answered by a
// controlled PeerLink, INPT frames counted and, where there is a bridge, performed as its gestures
// (`inputReceiver.ts`), the status picture (or captured frames) and statistics sent back
// (`mediaPump.ts`). `stop` is the leave.
import { getTurnIceServers, type IceServer } from '../../shared/api/turn';
import { errorText } from '../../shared/lib/errorText';
import { PeerLink, type PeerLinkOptions } from '../../session/peerLink';
import { SignalingClient, type SignalMessage, type SignalingOptions } from '../../session/signalingClient';
import { ControlledConsent } from './consent';
import { ControlledKeys } from './controlledKeys';
import { displayListPayload } from './displayList';
import { makeFallbackFrame } from './fallbackFrame';
import { InputReceiver } from './inputReceiver';
import { MediaPump } from './mediaPump';
import { bridgeFlag, hasControlledBridge, readBridgeStatus, readScreenSize } from './nativeBridge';
import { initialRoomView, roomTiming, type RoomView } from './roomView';
import { loadControlledStatus, setControlledEnabled } from './status';
import { ViewStore } from './viewStore';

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

export class ControlledRoomSession {
  readonly view = new ViewStore<RoomView>(initialRoomView());
  private readonly deps: RoomDeps;
  private left = false;
  private sig: SignalLike | null = null;
  private peer: PeerLike | null = null;
  /** Callbacks of a replaced link change nothing. */
  private linkGen = 0;
  private iceServers: IceServer[] = [];
  /** Counts link replacements: one that finishes after a later one started installs nothing. */
  private replacing = 0;
  private readonly keys: ControlledKeys;
  private readonly input: InputReceiver;
  private readonly pump: MediaPump;
  private readonly consent: ControlledConsent;
  private statusTimer: ReturnType<typeof setInterval> | null = null;

  constructor(
    readonly room: string,
    /** The access token in force (the signalling client reads it at every connect). */
    private readonly token: () => string | null,
    deps: Partial<RoomDeps> = {},
  ) {
    this.deps = { ...defaultDeps, ...deps };
    const left = () => this.left;
    const log = (t: string) => this.log(t);
    this.keys = new ControlledKeys({
      room,
      hasSignal: () => !!this.sig,
      sendSignal: (m) => this.sendSignal(m),
      setKexState: (kexState) => this.view.set({ kexState }),
      log,
      left,
      dropLink: () => this.dropLink(),
      newLink: () => this.replaceLink(),
      now: () => this.deps.now(),
    });
    this.consent = new ControlledConsent({
      room,
      sendSignal: (m) => this.sendSignal(m),
      log,
      onPrompt: (consent) => !this.left && this.view.set({ consent }),
      onAccepted: () => !this.left && this.view.get().ended && this.view.set({ ended: false }),
    });
    const session = { sessionId: () => this.keys.sessionId, kexDone: () => this.keys.done };
    this.input = new InputReceiver({ view: this.view, ...session, left, log, now: () => this.deps.now() });
    this.pump = new MediaPump({
      room,
      view: this.view,
      ...session,
      peer: () => this.peer,
      left,
      sendSignal: (m) => this.sendSignal(m),
      sendDisplayList: () => this.sendDisplayList(),
      makeFallbackFrame: (w, h, line, n) => this.deps.makeFallbackFrame(w, h, line, n),
      log,
      now: () => this.deps.now(),
    });
  }

  log(message: string): void {
    if (!this.left) this.view.log(message);
  }

  /** The user's answer to the open control request. */
  answerConsent(accept: boolean): void {
    if (!this.left) this.consent.respond(accept);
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
    this.pump.stop();
    this.consent.stop();
    this.keys.stop();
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
    await this.keys.generate();
    if (this.left) return;
    this.sig = this.deps.createSignaling({
      token: this.token,
      room: this.room,
      onStatus: (s) => !this.left && this.view.set({ sigStatus: s }),
      onMessage: (m) => void this.onSignal(m),
    });
    this.iceServers = (await this.fetchIceServers()) ?? [];
    if (this.left) return;
    this.peer = this.makePeer();
    this.sig.connect();
    this.statusTimer = setInterval(() => void this.refreshStatus(), roomTiming.statusRefreshMs);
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
      onChannelMessage: (bytes) => live() && this.input.onWire(bytes),
      onError: (where, e) => {
        if (!live()) return;
        const text = `${where}: ${errorText(e)}`;
        this.view.set({ err: text });
        this.log(`ERR ${text}`);
      },
    });
  }

  /** The service's ICE servers, or null when they cannot be had (logged). */
  private async fetchIceServers(): Promise<IceServer[] | null> {
    try {
      const servers = await this.deps.getIceServers();
      this.log(`ICE ${servers.length} servers`);
      return servers;
    } catch (e) {
      this.log(`TURN warn: ${errorText(e)}`);
      return null;
    }
  }

  /**
   * A fresh link for the next offer, with TURN credentials fetched again (those of the page's start
   * expire while it waits); the one it replaces is closed.
   */
  private async replaceLink(): Promise<void> {
    const turn = ++this.replacing;
    const fresh = await this.fetchIceServers();
    if (this.left || turn !== this.replacing) return;
    if (fresh) this.iceServers = fresh;
    const old = this.peer;
    this.peer = this.makePeer();
    try {
      old?.close();
    } catch {
      // replaced anyway
    }
  }

  /**
   * The link of a session the controller started over: its callbacks reach nothing and its pumps
   * stop. Consent stays: the same room's controller that restarted its run keeps its accept.
   */
  private dropLink(): void {
    this.linkGen++;
    this.pump.stop();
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

  private async onSignal(m: SignalMessage): Promise<void> {
    if (this.left) return;
    const p = (m.payload && typeof m.payload === 'object' ? m.payload : {}) as Record<string, unknown>;
    try {
      switch (m.kind) {
        case 'joined':
          this.keys.sendOwnKey(false);
          break;
        case 'peer-present':
          // After the exchange the kept key is not pushed again: a controller that starts a new
          // session would derive with it before its own new key got here. One that still waits
          // for our key says so by sending the same key again (answered by the key exchange).
          if (this.keys.done) {
            this.log('对端重新在线（密钥已协商，等待对端公钥）');
          } else {
            this.log('对端已在线，交换安全密钥…');
            this.keys.sendOwnKey(true);
          }
          break;
        case 'confirm':
          this.consent.onConfirm(p);
          break;
        case 'bye':
          this.onPeerBye();
          break;
        case 'pubkey':
          await this.keys.onPeerKey(p.hex);
          break;
        case 'request-display-list':
        case 'viewport':
          // This phone's screen is described only to a controller that was let in.
          if (this.consent.accepted) this.sendDisplayList();
          break;
        case 'offer':
        case 'candidate':
          // No link is negotiated before a control request was accepted.
          if (!this.consent.accepted) {
            if (m.kind === 'offer') this.log('未经允许的 offer 已忽略');
            break;
          }
          await this.peer?.handleSignaling(m);
          break;
        default:
          await this.peer?.handleSignaling(m);
      }
    } catch (e) {
      this.log(`sig: ${errorText(e)}`);
    }
  }

  /**
   * The computer ended the session: the link goes quietly (its closing channels are no fault) and
   * a fresh one waits for the controller to come back.
   */
  private onPeerBye(): void {
    this.log('电脑已结束会话');
    this.dropLink();
    // A controller that gives up calling withdraws its request: the prompt goes with it.
    this.consent.stop();
    this.consent.reset();
    this.view.set({ ended: true, err: null });
    void this.replaceLink();
  }

  private onOpen(): void {
    this.view.set({ chState: 'open', ended: false });
    this.log('DataChannel open — 开始推帧/音频');
    this.sendDisplayList();
    this.pump.start();
  }

  private onClose(): void {
    this.view.set({ chState: 'closed' });
    this.log('DataChannel closed');
    this.pump.stop();
    bridgeFlag('stopAudio');
  }

  private sendDisplayList(): void {
    this.sendSignal({ kind: 'display-list', payload: displayListPayload(this.view.get().bridgeStatus, readScreenSize()) });
  }
}

// The controller's road from an empty screen to a running session: key pair, signalling, key
// exchange, consent, offer, opening messages; one run per mount and per change of room or token.
import type { IceServer } from '../app/api/turn';
import { errorText } from '../app/lib/errorText';
import { buildViewport, defaultStreamTune } from '../media/quality/tuneMessages';
import { type LinkTiming, controllerLabel, linkTiming, makeConfirmRequestId, normalisePeerKey, OPENING_PRIVACY, rejectOutcome, CONFIRM_TIMEOUT_TEXT } from './linkRules';
import type { PeerLinkOptions } from './peerLink';
import { ReceivePath, type Decrypted } from './receivePath';
import type { EntryRegistry, SessionRefs, SignalHandlers } from './sessionContext';
import type { SessionSetters } from './sessionStore';
import type { SignalingOptions, SignalMessage } from './signalingClient';
import { routes } from '../app/lib/routes';

/** What the link needs of a signalling client and of a peer link (the real ones, or fakes in tests). */
export interface SignalingLike {
  connect(): void;
  send(message: SignalMessage): void;
  close(): void;
}
export interface PeerLike {
  startOffer(options?: { iceRestart?: boolean }): Promise<void>;
  handleSignaling(message: SignalMessage): Promise<void>;
  close(): void;
}

export interface LinkDeps {
  invoke<T>(cmd: string, payload: Record<string, unknown>): Promise<T>;
  getIceServers(): Promise<IceServer[]>;
  makeSignaling(opts: SignalingOptions): SignalingLike;
  makePeer(opts: PeerLinkOptions): PeerLike;
  /** A progress line (local message centre, kind "info", title "启动"). */
  progress(text: string): void;
  now(): number;
  /** Local-storage value of `dravik/forceRelay`. */
  forceRelay(): boolean;
  timing?: Partial<LinkTiming>;
}

export interface LinkInputs {
  room: string;
  accessToken: string | null;
  userPhone: string | null;
  sameAccount: boolean;
  nav(path: string, opts?: { replace?: boolean }): void;
  refs: SessionRefs;
  set: SessionSetters;
  entries: EntryRegistry;
  signals: SignalHandlers;
  /** The confirm state in force (the screen's). */
  confirmState(): string;
  kexState(): string;
  chState(): string;
  chatOpen(): boolean;
}

type Timer = ReturnType<typeof setTimeout>;

export class SessionLink {
  private torn = false;
  private deriving = false;
  private pubkeyTimer: Timer | null = null;
  private pubkeyCount = 0;
  private confirmResend: Timer | null = null;
  private confirmTimeout: Timer | null = null;
  private offerRetry: Timer | null = null;
  private openingTimer: Timer | null = null;
  private readonly t: LinkTiming;
  readonly receiver: ReceivePath;
  private readonly onResize = () => this.sendViewport();

  constructor(
    private readonly io: LinkInputs,
    private readonly deps: LinkDeps,
  ) {
    this.t = { ...linkTiming, ...deps.timing };
    this.receiver = new ReceivePath({
      refs: io.refs,
      set: io.set,
      entries: io.entries,
      decrypt: (wireB64) =>
        deps.invoke<Decrypted>('e2e_decrypt_wire', { args: { sessionId: io.refs.sessionIdRef.current, wireB64 } }),
      now: deps.now,
      chatOpen: () => io.chatOpen(),
      minFrameBytes: this.t.minFrameBytes,
    });
  }

  get tornDown(): boolean {
    return this.torn;
  }

  async start(): Promise<void> {
    const { refs, set, entries } = this.io;
    if (!this.io.accessToken) {
      this.io.nav(routes.login, { replace: true });
      return;
    }
    if (!this.io.room) {
      set.setErr('缺少 room id');
      return;
    }
    this.log('初始化 VideoSink / AudioSink...');
    if (refs.canvasRef.current && !refs.sinkRef.current) {
      refs.sinkRef.current = entries.call('createVideoSink', 'main', refs.canvasRef.current) ?? null;
    }
    if (refs.pipCanvasRef.current && !refs.pipSinkRef.current) {
      refs.pipSinkRef.current = entries.call('createVideoSink', 'pip', refs.pipCanvasRef.current) ?? null;
    }
    if (!refs.audioRef.current) refs.audioRef.current = entries.call('createAudioSink') ?? null;
    await Promise.resolve();
    if (this.torn) return;
    try {
      this.log('生成 KEX 密钥对...');
      refs.kexSentRef.current = false;
      refs.kexDoneRef.current = false;
      refs.chOpenRef.current = false;
      refs.offerAnsweredRef.current = false;
      refs.lastOfferAtRef.current = 0;
      // The screen's states follow the cleared refs: a restarted run has no key and no channel yet
      // (the old link's close is not reported once it is torn down).
      set.setKexState('idle');
      set.setChState('closed');
      const gen = await this.deps.invoke<{ sessionId: string; localPubkeyHex: string }>('e2e_kex_generate', {
        args: { roomId: this.io.room },
      });
      if (this.torn) return;
      refs.sessionIdRef.current = gen.sessionId;
      refs.localPubHexRef.current = gen.localPubkeyHex;
      this.log(`KEX 密钥已生成 session=${gen.sessionId.slice(0, 8)}... local=${gen.localPubkeyHex.slice(0, 12)}…`);

      this.log('创建信令客户端...');
      const sig = this.deps.makeSignaling({
        token: this.io.accessToken,
        room: this.io.room,
        onStatus: (s) => {
          if (this.torn) return;
          set.setSigStatus(s);
          this.log(`信令状态: ${s}`);
        },
        onMessage: (m) => {
          if (!this.torn) void this.onSignal(m);
        },
      });
      refs.sigRef.current = sig as never;

      let servers: IceServer[] = [];
      try {
        servers = await this.deps.getIceServers();
        this.log(`TURN/ICE 服务器已获取 (${servers.length} 个)`);
      } catch (e) {
        const text = `turn: ${errorText(e)}`;
        set.setErr(text);
        this.log(text);
      }
      if (this.torn) return;

      this.log('创建 PeerConnection + DataChannel...');
      const relay = this.deps.forceRelay();
      if (relay) this.log('已启用安全中转（仅 TURN）');
      refs.peerRef.current = this.deps.makePeer({
        signaling: sig,
        role: 'controller',
        iceServers: servers,
        iceTransportPolicy: relay ? 'relay' : 'all',
        onChannelOpen: () => this.onChannelOpen(),
        onChannelClose: () => {
          if (this.torn) return;
          refs.chOpenRef.current = false;
          set.setChState('closed');
          this.log('DataChannel 已关闭');
        },
        onChannelMessage: (bytes) => {
          if (!this.torn) this.receiver.receive(bytes);
        },
        onError: (where, error) => {
          if (this.torn) return;
          const text = `${where}: ${errorText(error)}`;
          set.setErr(text);
          this.log(`错误: ${text}`);
        },
      }) as never;

      this.log('连接信令服务器...');
      sig.connect();
    } catch (e) {
      if (this.torn) return;
      const text = `init: ${errorText(e)}`;
      set.setErr(text);
      this.log(`致命: ${text}`);
      return;
    }
    window.addEventListener('resize', this.onResize);
    window.addEventListener('orientationchange', this.onResize);
    this.offerRetry = setInterval(() => {
      if (this.torn) return;
      if (this.io.kexState() === 'done' && this.io.confirmState() === 'accepted' && this.io.chState() !== 'open') {
        this.maybeOffer();
      }
    }, this.t.offerRetryMs);
  }

  teardown(): void {
    if (this.torn) return;
    this.torn = true;
    const { refs } = this.io;
    this.receiver.stop();
    this.stopPubkeyResends();
    this.stopConfirm();
    for (const t of [this.offerRetry, this.openingTimer]) if (t) clearTimeout(t);
    if (this.offerRetry) clearInterval(this.offerRetry);
    window.removeEventListener('resize', this.onResize);
    window.removeEventListener('orientationchange', this.onResize);
    if (refs.bottomBarTimerRef.current) clearTimeout(refs.bottomBarTimerRef.current);
    refs.bottomBarTimerRef.current = null;
    const quiet = (f: () => unknown) => {
      try {
        f();
      } catch {
        // teardown goes on
      }
    };
    quiet(() => refs.peerRef.current?.close());
    quiet(() => refs.sigRef.current?.close());
    refs.peerRef.current = null;
    refs.sigRef.current = null;
    quiet(() => refs.audioRef.current?.close?.());
    refs.audioRef.current = null;
    quiet(() => refs.fileTxRef.current?.finishAll?.());
    refs.fileTxRef.current = null;
    refs.fileRxRef.current = null;
  }

  private log(text: string): void {
    try {
      this.deps.progress(text);
    } catch {
      // logging never breaks the link
    }
  }

  private sig(): SignalingLike | null {
    return (this.io.refs.sigRef.current as SignalingLike | null) ?? null;
  }

  private peer(): PeerLike | null {
    return (this.io.refs.peerRef.current as PeerLike | null) ?? null;
  }

  /** The supplied `sendViewport`, or the plain viewport message without one (never both). */
  private sendViewport(): void {
    if (this.io.entries.has('sendViewport')) this.io.entries.call('sendViewport');
    else this.sig()?.send({ kind: 'viewport', payload: buildViewport(window) });
  }

  private onChannelOpen(): void {
    if (this.torn) return;
    const { refs, set, entries } = this.io;
    refs.chOpenRef.current = true;
    set.setChState('open');
    this.log('DataChannel 已打开 ✓');
    const quiet = (f: () => unknown) => {
      try {
        f();
      } catch {
        // opening messages are best effort
      }
    };
    quiet(() => this.sendViewport());
    quiet(() =>
      this.sig()?.send({ kind: 'webrtc-tune', payload: entries.call('defaultStreamTune') ?? defaultStreamTune() }),
    );
    this.openingTimer = setTimeout(() => {
      this.openingTimer = null;
      const sig = this.sig();
      if (this.torn || !sig) return;
      quiet(() => sig.send({ kind: 'request-display-list', payload: {} }));
      quiet(() => sig.send({ kind: 'privacy-control', payload: { ...OPENING_PRIVACY } }));
      this.log('进会默认：高清 · 1920 · H264 硬编（解码失败自动回 JPEG）');
    }, this.t.openingDelayMs);
  }

  private sendOwnKey(force: boolean): void {
    const { refs, set } = this.io;
    const sig = this.sig();
    const own = refs.localPubHexRef.current;
    if (!sig || !own || refs.kexDoneRef.current || (refs.kexSentRef.current && !force)) return;
    sig.send({ kind: 'pubkey', payload: { hex: own } });
    refs.kexSentRef.current = true;
    set.setKexState('sent');
  }

  private startPubkeyResends(): void {
    this.stopPubkeyResends();
    this.pubkeyCount = 0;
    this.pubkeyTimer = setInterval(() => {
      if (this.torn || this.io.refs.kexDoneRef.current) return this.stopPubkeyResends();
      this.pubkeyCount += 1;
      if (this.pubkeyCount > this.t.pubkeyMaxResends) return this.stopPubkeyResends();
      try {
        this.sendOwnKey(true);
      } catch (e) {
        this.log(`KEX 重发公钥失败: ${errorText(e).slice(0, 80)}`);
      }
    }, this.t.pubkeyResendMs);
  }

  private stopPubkeyResends(): void {
    if (this.pubkeyTimer) clearInterval(this.pubkeyTimer);
    this.pubkeyTimer = null;
  }

  private stopConfirm(): void {
    if (this.confirmResend) clearInterval(this.confirmResend);
    if (this.confirmTimeout) clearTimeout(this.confirmTimeout);
    this.confirmResend = null;
    this.confirmTimeout = null;
  }

  private sendConfirmRequest(): void {
    const { refs, set } = this.io;
    const sig = this.sig();
    if (!sig || refs.confirmAcceptedRef.current) return;
    if (!refs.confirmRequestIdRef.current) refs.confirmRequestIdRef.current = makeConfirmRequestId(this.deps.now());
    const same = this.io.sameAccount;
    const request = {
      phase: 'request',
      requestId: refs.confirmRequestIdRef.current,
      controllerLabel: controllerLabel(this.io.userPhone),
      sameAccount: same,
    };
    if (same && !refs.confirmAcceptedRef.current) {
      refs.confirmAcceptedRef.current = true;
      set.setConfirmState('accepted');
      this.log('同账号一点即连：跳过接听确认');
    }
    sig.send({ kind: 'confirm', payload: request });
    if (same) {
      this.log('同账号确认请求已发，等待被控进房…');
    } else {
      set.setConfirmState((c) => (c === 'accepted' ? c : 'waiting'));
      this.log('已发送远程控制确认请求…');
    }
    this.stopConfirm();
    this.confirmResend = setInterval(() => {
      if (this.torn) return this.stopConfirm();
      if (refs.confirmAcceptedRef.current && !same) {
        if (this.confirmResend) clearInterval(this.confirmResend);
        this.confirmResend = null;
        return;
      }
      try {
        this.sig()?.send({ kind: 'confirm', payload: request });
      } catch {
        // resends ignore failures
      }
    }, this.t.confirmResendMs);
    this.confirmTimeout = setTimeout(
      () => {
        this.confirmTimeout = null;
        if (this.torn) return;
        if (same) {
          if (this.confirmResend) clearInterval(this.confirmResend);
          this.confirmResend = null;
          return;
        }
        if (refs.confirmAcceptedRef.current) return;
        this.stopConfirm();
        refs.confirmAcceptedRef.current = false;
        set.setConfirmState('timeout');
        set.setErr(CONFIRM_TIMEOUT_TEXT);
        this.log('确认超时 45s，关闭信令');
        const s = this.sig();
        try {
          s?.send({ kind: 'bye', payload: { reason: 'confirm_timeout' } });
        } catch {
          // ignored
        }
        try {
          s?.close();
        } catch {
          // ignored
        }
      },
      same ? this.t.sameAccountWindowMs : this.t.confirmTimeoutMs,
    );
  }

  private maybeOffer(): void {
    const { refs } = this.io;
    const now = this.deps.now();
    if (
      !refs.kexDoneRef.current ||
      !refs.confirmAcceptedRef.current ||
      refs.chOpenRef.current ||
      refs.offerAnsweredRef.current ||
      now - refs.lastOfferAtRef.current < this.t.offerMinGapMs
    ) {
      return;
    }
    this.offerNow();
  }

  private offerNow(): void {
    this.io.refs.lastOfferAtRef.current = this.deps.now();
    void this.peer()?.startOffer();
  }

  private async onSignal(msg: SignalMessage): Promise<void> {
    const { refs, set, entries, signals } = this.io;
    const payload = (msg.payload && typeof msg.payload === 'object' ? msg.payload : {}) as Record<string, unknown>;
    try {
      switch (msg.kind) {
        case 'joined':
          this.sendOwnKey(false);
          this.startPubkeyResends();
          this.sendConfirmRequest();
          return;
        case 'peer-present':
          this.log('对端已在线，交换安全密钥…');
          if (!refs.kexDoneRef.current) {
            this.sendOwnKey(true);
            this.startPubkeyResends();
          }
          if (refs.confirmAcceptedRef.current) this.maybeOffer();
          else this.sendConfirmRequest();
          return;
        case 'confirm':
          return this.onConfirm(payload);
        case 'pubkey':
          return await this.onPeerKey(payload.hex);
        case 'credential-assist':
          entries.call('onCredentialAssist', msg.payload);
          return;
        case 'display-set-mode-result':
          if (!signals.dispatch(msg)) entries.call('onDisplaySetModeResult', payload);
          return;
        default:
          if (signals.dispatch(msg)) return;
          if (msg.kind === 'answer') refs.offerAnsweredRef.current = true;
          await this.peer()?.handleSignaling(msg);
      }
    } catch (e) {
      if (!this.torn) set.setErr(`signal:${msg.kind}: ${errorText(e)}`);
    }
  }

  private onConfirm(p: Record<string, unknown>): void {
    const { refs, set } = this.io;
    if (p.phase === 'accept') {
      const rid = typeof p.requestId === 'string' && p.requestId ? p.requestId : null;
      const mine = refs.confirmRequestIdRef.current;
      if (rid && mine && rid !== mine) return;
      this.stopConfirm();
      refs.confirmAcceptedRef.current = true;
      set.setConfirmState('accepted');
      this.log('对方已允许远程控制');
      if (!refs.kexDoneRef.current) {
        try {
          this.sendOwnKey(true);
          this.log('确认后重发本地公钥，等待对端 KEX…');
        } catch (e) {
          this.log(`确认后重发公钥失败: ${errorText(e).slice(0, 80)}`);
        }
      } else {
        this.offerNow();
      }
    } else if (p.phase === 'reject') {
      this.stopConfirm();
      refs.confirmAcceptedRef.current = false;
      const out = rejectOutcome(p.reason);
      set.setConfirmState(out.state);
      set.setErr(out.text);
      this.log(`确认被拒: ${out.reason}`);
      try {
        this.sig()?.close();
      } catch {
        // ignored
      }
    }
  }

  private async onPeerKey(hex: unknown): Promise<void> {
    const { refs, set } = this.io;
    if (refs.kexDoneRef.current) return;
    const n = normalisePeerKey(hex);
    if ('rejected' in n) {
      this.log(n.rejected);
      return;
    }
    if (this.deriving) return;
    this.deriving = true;
    try {
      if (!refs.kexSentRef.current) this.sendOwnKey(false);
      if (refs.kexDoneRef.current) return;
      const head = n.key.slice(0, 12);
      this.log(`收到对端公钥 peer=${head}… 开始 derive`);
      try {
        await this.deps.invoke('e2e_kex_derive', {
          args: { sessionId: refs.sessionIdRef.current, peerPubkeyHex: n.key },
        });
      } catch (e) {
        this.log(`KEX derive 失败: ${errorText(e).slice(0, 120)}`);
        throw e;
      }
      if (this.torn) return;
      refs.kexDoneRef.current = true;
      set.setKexState('done');
      this.stopPubkeyResends();
      this.log(`KEX 完成 peer=${head}…`);
      if (refs.confirmAcceptedRef.current) {
        this.offerNow();
      } else {
        this.sendConfirmRequest();
        this.log('KEX 完成，等待被控确认…');
      }
    } finally {
      this.deriving = false;
    }
  }
}

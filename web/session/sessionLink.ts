// The controller's road from an empty screen to a running session: key pair, signalling, key
// exchange, consent, offer, opening messages; one run per mount and per change of room or account.
import type { IceServer } from '../shared/api/turn';
import type { InvokeOptions } from '../shared/platform/bridge';
import { decryptWire } from '../shared/platform/frameCommands';
import { kexDerive, kexGenerate } from '../shared/platform/commands';
import { errorText } from '../shared/lib/errorText';
import { buildViewport, defaultStreamTune } from '../media/quality/tuneMessages';
import { ConsentRequest } from './consentRequest';
import { KeyRenewals } from './keyRenewals';
import { type LinkTiming, linkTiming, normalisePeerKey, openingPrivacy } from './linkRules';
import type { PeerLinkOptions } from './peerLink';
import { ReceivePath } from './receivePath';
import type { SessionRefs } from './linkState';
import type { EntryRegistry, SignalHandlers } from './sessionContext';
import type { SessionSetters } from './sessionStore';
import type { PrivacySettings } from './sessionTypes';
import type { SignalingOptions, SignalMessage } from './signalingClient';
import { routes } from '../shared/lib/routes';
import { WaitWatch, waitTiming } from './waitWatch';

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
  /** ICE servers for the next gathering (an ICE restart). */
  setIceServers?(servers: IceServer[]): void;
  /** "have-local-offer" while an offer of this link waits for its answer. */
  readonly signalingState: string;
  readonly iceConnectionState?: string;
  readonly connectionState?: string;
}

export interface LinkDeps {
  invoke<T>(cmd: string, payload: Record<string, unknown>, options?: InvokeOptions): Promise<T>;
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
  /** The access token in force: read at the start and by the signalling client at every connect. */
  token(): string | null;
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
  /** The privacy switches in force (the screen's). */
  privacy(): PrivacySettings;
  sigStatus(): string | null;
  hasVideo(): boolean;
  gaveUp(): boolean;
  err(): string | null;
  /** The screen's buffering notice (optional). */
  showBuffering?(reason: string, text?: string): void;
}

type Timer = ReturnType<typeof setTimeout>;

export class SessionLink {
  private torn = false;
  private deriving = false;
  private pubkeyTimer: Timer | null = null;
  private pubkeyCount = 0;
  private offerRetry: Timer | null = null;
  /** The signalling client has given up: nothing periodic is sent. */
  private sigClosed = false;
  private openingTimer: Timer | null = null;
  private watchTimer: Timer | null = null;
  private readonly t: LinkTiming;
  private readonly watch: WaitWatch;
  private readonly consent: ConsentRequest;
  private receiver: ReceivePath;
  private iceServers: IceServer[] = [];
  /** The peer key the session key was derived with. */
  private peerKey: string | null = null;
  /** Counts peer links: callbacks of a replaced one reach nothing. */
  private linkGen = 0;
  private readonly renewals: KeyRenewals;
  private readonly onResize = () => this.sendViewport();

  constructor(
    private readonly io: LinkInputs,
    private readonly deps: LinkDeps,
  ) {
    this.t = { ...linkTiming, ...waitTiming, ...deps.timing };
    this.watch = new WaitWatch(this.t);
    this.consent = new ConsentRequest({
      refs: io.refs,
      set: io.set,
      sig: () => this.sig(),
      log: (t) => this.log(t),
      now: deps.now,
      sameAccount: io.sameAccount,
      userPhone: io.userPhone,
      tornDown: () => this.torn,
      timing: this.t,
    });
    this.receiver = this.makeReceiver();
    this.renewals = new KeyRenewals({
      gapMs: this.t.renewMinGapMs,
      now: deps.now,
      due: (key) => {
        if (!this.torn) void this.onSignal({ kind: 'pubkey', payload: { hex: key } });
      },
    });
  }

  private makeReceiver(): ReceivePath {
    const { io, deps } = this;
    return new ReceivePath({
      refs: io.refs,
      set: io.set,
      entries: io.entries,
      decrypt: (wire) => decryptWire(io.refs.sessionIdRef.current ?? '', wire, deps.invoke),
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
    if (!this.io.token()) {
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
      // A new key pair is a new session to the other side: it is asked again, with the kept
      // request id (an accept kept for it lets this run in at once).
      refs.confirmAcceptedRef.current = false;
      // The screen's states follow the cleared refs: a restarted run has no key, no channel and no
      // consent yet (the old link's close is not reported once it is torn down).
      set.setKexState('idle');
      set.setChState('closed');
      set.setConfirmState('idle');
      this.startedOver();
      if (!(await this.newKeyPair())) return;

      this.log('创建信令客户端...');
      const sig = this.deps.makeSignaling({
        token: () => this.io.token(),
        room: this.io.room,
        onStatus: (s) => {
          if (this.torn) return;
          set.setSigStatus(s);
          this.log(`信令状态: ${s}`);
          this.sigClosed = s === 'closed';
          if (this.sigClosed) this.stopSignalResends();
        },
        onMessage: (m) => {
          if (!this.torn) void this.onSignal(m);
        },
      });
      refs.sigRef.current = sig as never;

      const servers = await this.fetchIceServers(true);
      if (this.torn) return;

      this.log('创建 PeerConnection + DataChannel...');
      this.iceServers = servers ?? [];
      refs.peerRef.current = this.makePeer(true) as never;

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
      if (this.torn || this.sigClosed) return;
      if (this.io.kexState() === 'done' && this.io.confirmState() === 'accepted' && this.io.chState() !== 'open') {
        this.maybeOffer();
      }
    }, this.t.offerRetryMs);
    this.watch.restart(this.deps.now());
    this.watchTimer = setInterval(() => this.watchTick(), this.t.watchEveryMs);
  }

  /**
   * The service's ICE servers, fetched again for every new link and ICE restart (TURN credentials
   * expire); null when they cannot be had (shown on the error line when `show`).
   */
  private async fetchIceServers(show: boolean): Promise<IceServer[] | null> {
    try {
      const servers = await this.deps.getIceServers();
      this.log(`TURN/ICE 服务器已获取 (${servers.length} 个)`);
      return servers;
    } catch (e) {
      const text = `turn: ${errorText(e)}`;
      if (show && !this.torn) this.io.set.setErr(text);
      this.log(text);
      return null;
    }
  }

  /** An ICE restart of the running link, with TURN credentials fetched again. */
  async restartIce(): Promise<void> {
    const peer = this.peer();
    if (!peer) return;
    const fresh = await this.fetchIceServers(false);
    if (this.torn || this.peer() !== peer) return;
    if (fresh) {
      this.iceServers = fresh;
      peer.setIceServers?.(fresh);
    }
    await peer.startOffer({ iceRestart: true });
  }

  /** A new key pair of this side for the room; false when the link was torn down meanwhile. */
  private async newKeyPair(): Promise<boolean> {
    const gen = await kexGenerate(this.io.room, this.deps.invoke);
    if (this.torn) return false;
    this.io.refs.sessionIdRef.current = gen.sessionId;
    this.io.refs.localPubHexRef.current = gen.localPubkeyHex;
    this.log(`KEX 密钥已生成 session=${gen.sessionId.slice(0, 8)}... local=${gen.localPubkeyHex.slice(0, 12)}…`);
    return true;
  }

  private makePeer(first: boolean): PeerLike {
    const { refs, set } = this.io;
    const gen = ++this.linkGen;
    const live = () => !this.torn && gen === this.linkGen;
    const relay = this.deps.forceRelay();
    if (relay && first) this.log('已启用安全中转（仅 TURN）');
    return this.deps.makePeer({
      signaling: { send: (m) => this.sig()?.send(m) },
      role: 'controller',
      iceServers: this.iceServers,
      iceTransportPolicy: relay ? 'relay' : 'all',
      onChannelOpen: () => {
        if (live()) this.onChannelOpen();
      },
      onChannelClose: () => {
        if (!live()) return;
        refs.chOpenRef.current = false;
        set.setChState('closed');
        this.log('DataChannel 已关闭');
      },
      onChannelMessage: (bytes, firstPieceAt, channel) => {
        if (live()) this.receiver.receive(bytes, firstPieceAt, channel);
      },
      onError: (where, error) => {
        if (!live()) return;
        const text = `${where}: ${errorText(error)}`;
        set.setErr(text);
        this.log(`错误: ${text}`);
      },
    });
  }

  /** The user asked to try again: every wait starts its clock afresh. */
  retryWaits(): void {
    this.watch.restart(this.deps.now());
  }

  private watchTick(): void {
    if (this.torn) return;
    const { refs } = this.io;
    const peer = this.peer();
    const ice = peer?.iceConnectionState ?? '';
    const conn = peer?.connectionState ?? '';
    const action = this.watch.tick(
      {
        sigStatus: this.io.sigStatus(),
        kexDone: refs.kexDoneRef.current,
        confirm: this.io.confirmState() as never,
        chOpen: refs.chOpenRef.current,
        hasVideo: this.io.hasVideo(),
        gaveUp: this.io.gaveUp(),
        linkBroken: ['failed', 'disconnected', 'closed'].includes(ice) || ['failed', 'closed'].includes(conn),
        ice,
        lastVideoAt: refs.lastVideoAtRef.current,
        decryptFailures: this.receiver.errors.count,
      },
      this.deps.now(),
      this.io.err(),
    );
    if (!action) return;
    if ('show' in action) {
      this.io.set.setErr(action.show);
      this.log(action.show);
    } else if (this.io.err() === action.clear) {
      this.io.set.setErr(null);
    }
  }

  teardown(): void {
    if (this.torn) return;
    this.torn = true;
    const { refs } = this.io;
    this.receiver.stop();
    this.stopPubkeyResends();
    this.consent.stop();
    this.renewals.stop();
    for (const t of [this.offerRetry, this.openingTimer]) if (t) clearTimeout(t);
    if (this.offerRetry) clearInterval(this.offerRetry);
    if (this.watchTimer) clearInterval(this.watchTimer);
    window.removeEventListener('resize', this.onResize);
    window.removeEventListener('orientationchange', this.onResize);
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
    quiet(() => void Promise.resolve(refs.fileRxRef.current?.cancelAll?.()).catch(() => {}));
    refs.fileTxRef.current = null;
    refs.fileRxRef.current = null;
  }

  /** What follows the link (stream recovery) starts afresh with it. */
  private startedOver(): void {
    try {
      this.io.entries.call('onLinkStartedOver');
    } catch {
      // the link goes on
    }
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
      quiet(() => sig.send({ kind: 'privacy-control', payload: openingPrivacy(this.io.privacy()) }));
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

  /** The signalling client gave up: what would only be sent again stops. */
  private stopSignalResends(): void {
    this.stopPubkeyResends();
    this.consent.stopResends();
  }

  private stopPubkeyResends(): void {
    if (this.pubkeyTimer) clearInterval(this.pubkeyTimer);
    this.pubkeyTimer = null;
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
    refs.lastOfferAtRef.current = now;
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
          this.consent.send();
          return;
        case 'peer-present':
          this.log('对端已在线，交换安全密钥…');
          if (!refs.kexDoneRef.current) {
            this.sendOwnKey(true);
            this.startPubkeyResends();
          }
          if (refs.confirmAcceptedRef.current) this.maybeOffer();
          else this.consent.send();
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
        default: {
          if (signals.dispatch(msg)) return;
          const peer = this.peer();
          if (msg.kind === 'answer') {
            // An answer with no offer of this link out is a late one for a link already replaced.
            if (peer?.signalingState !== 'have-local-offer') return;
            refs.offerAnsweredRef.current = true;
          }
          await peer?.handleSignaling(msg);
        }
      }
    } catch (e) {
      if (!this.torn) set.setErr(`signal:${msg.kind}: ${errorText(e)}`);
    }
  }

  private onConfirm(p: Record<string, unknown>): void {
    const { refs } = this.io;
    if (this.consent.onAnswer(p) !== 'accepted') return;
    if (!refs.kexDoneRef.current) {
      try {
        this.sendOwnKey(true);
        this.log('确认后重发本地公钥，等待对端 KEX…');
      } catch (e) {
        this.log(`确认后重发公钥失败: ${errorText(e).slice(0, 80)}`);
      }
    } else {
      this.maybeOffer();
    }
  }

  private async onPeerKey(hex: unknown): Promise<void> {
    const { refs } = this.io;
    const n = normalisePeerKey(hex);
    if ('rejected' in n) {
      if (!refs.kexDoneRef.current) this.log(n.rejected);
      return;
    }
    // One exchange at a time: a key that comes meanwhile is followed once it is done.
    if (this.deriving) return this.renewals.hold(n.key);
    // The same key again is the peer repeating itself.
    if (refs.kexDoneRef.current && n.key === this.peerKey) return;
    this.deriving = true;
    try {
      if (refs.kexDoneRef.current) {
        // Another key is a peer that started over (an agent that restarted has a new key pair):
        // the session key can no longer match it.
        if (!this.renewals.begin(n.key)) {
          this.log(`对端公钥再次更换，${Math.round(this.t.renewMinGapMs / 1000)}s 内不重复协商`);
          return;
        }
        await this.renewExchange();
      } else if (!refs.kexSentRef.current) {
        this.sendOwnKey(false);
      }
      if (!this.torn) await this.deriveWith(n.key);
    } finally {
      this.deriving = false;
      this.renewals.settled();
    }
  }

  /** The peer's key and this side's session key cannot agree: a newer peer key waits, or frames do not open. */
  keysDisagree(): boolean {
    return this.renewals.pending !== null || this.receiver.errors.failing;
  }

  private async deriveWith(key: string): Promise<void> {
    const { refs, set } = this.io;
    const head = key.slice(0, 12);
    this.log(`收到对端公钥 peer=${head}… 开始 derive`);
    try {
      await kexDerive(refs.sessionIdRef.current, key, this.deps.invoke);
    } catch (e) {
      this.log(`KEX derive 失败: ${errorText(e).slice(0, 120)}`);
      throw e;
    }
    if (this.torn) return;
    this.peerKey = key;
    refs.kexDoneRef.current = true;
    set.setKexState('done');
    this.stopPubkeyResends();
    this.log(`KEX 完成 peer=${head}…`);
    if (refs.confirmAcceptedRef.current) {
      this.maybeOffer();
    } else {
      this.consent.send();
      this.log('KEX 完成，等待被控确认…');
    }
  }

  /**
   * A fresh exchange within this run: a new key pair, consent as for a new session, a new peer
   * link (the old one's callbacks reach nothing), the own key sent again. The caller derives.
   */
  private async renewExchange(): Promise<void> {
    const { refs, set } = this.io;
    this.log('对端密钥已更换（电脑端可能已重启），重新协商安全连接…');
    this.stopPubkeyResends();
    this.consent.stop();
    this.linkGen++;
    const old = this.peer();
    refs.peerRef.current = null;
    try {
      old?.close();
    } catch {
      // replaced anyway
    }
    this.receiver.stop();
    this.receiver = this.makeReceiver();
    // transfers of the old session cannot be sealed or answered any more
    for (const end of [() => refs.fileTxRef.current?.finishAll?.(), () => refs.fileRxRef.current?.cancelAll?.()]) {
      try {
        void Promise.resolve(end()).catch(() => {});
      } catch {
        // dropped anyway
      }
    }
    refs.fileTxRef.current = null;
    refs.fileRxRef.current = null;
    if (this.openingTimer) clearTimeout(this.openingTimer);
    this.openingTimer = null;
    refs.kexSentRef.current = false;
    refs.kexDoneRef.current = false;
    refs.chOpenRef.current = false;
    refs.offerAnsweredRef.current = false;
    refs.lastOfferAtRef.current = 0;
    // No own key until the new pair is made: a key sent meanwhile would be the old one.
    refs.localPubHexRef.current = null;
    this.peerKey = null;
    set.setKexState('idle');
    set.setChState('closed');
    // The agent that started over has given no consent: ask again, with a new request id (a
    // same-account request counts as accepted at once, as at the start).
    refs.confirmAcceptedRef.current = false;
    refs.confirmRequestIdRef.current = null;
    set.setConfirmState('idle');
    this.io.showBuffering?.('reconnect', '正在重新连接…');
    this.startedOver();
    if (!(await this.newKeyPair())) return;
    const fresh = await this.fetchIceServers(false);
    if (this.torn) return;
    if (fresh) this.iceServers = fresh;
    refs.peerRef.current = this.makePeer(false) as never;
    this.sendOwnKey(true);
    this.startPubkeyResends();
    this.consent.send();
    this.watch.restart(this.deps.now());
  }
}

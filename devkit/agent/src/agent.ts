// The stand-in for the remote computer's agent: the controlled end of one room.
import { FRAME_OVERHEAD, FrameError, tagText } from './crypto/frame.ts';
import { parsePeerKeyHex } from './crypto/kex.ts';
import { DisplaySet, type Display } from './displays.ts';
import { AgentPeer, type ChannelName } from './peer.ts';
import { BoundedLog, nowMs } from './recorder.ts';
import { chatPlaintext, clipImageRecord, clipTextRecord, parsePlaintext, plaintextIsSecret, redactSignalPayload, videoPlaintext, type ParsedPlaintext } from './records.ts';
import { CredentialResponder } from './responders/credential.ts';
import { RemoteResponder } from './responders/remote.ts';
import { SshStandIn } from './responders/ssh.ts';
import { SessionCrypto } from './session-crypto.ts';
import { SignalingClient, type Envelope } from './signaling.ts';
import { applyTune, initialTune, refit, type CodecPolicy, type TuneState } from './tune.ts';
import { CursorMover } from './cursor.ts';
import { FileResponder, type RecordSpec, type SendOptions } from './files.ts';
import { LoopCache, type Picture, type RenderedLoop, type StreamConfig } from './video/encode.ts';
import type { Scene } from './video/scene.ts';
import { VideoStreamer } from './video/streamer.ts';
import type { AudioKind } from './audio/opus.ts';
import { AudioStreamer } from './audio/streamer.ts';

export type ConsentMode = 'accept' | 'reject' | 'silent';
export type VideoCounter = 'per-tag' | 'shared';

const sharedVideoCounter = (tag: string): string => (tag === 'VID2' ? 'VIDE' : tag);

export interface ConsentScript {
  mode: ConsentMode;
  /** Wait before answering (ms). */
  delayMs?: number;
  /** Reason of a rejection; "user_reject" when absent. */
  reason?: string;
}

export interface AgentOptions {
  /** Signalling WebSocket address on loopback, e.g. ws://127.0.0.1:8080/ws/signaling. */
  signalingUrl: string;
  room: string;
  token?: string;
  consent?: ConsentMode | ConsentScript;
  /** Derive the session key with this room id instead of the room's (key-mismatch tests). */
  kexRoomId?: string;
  displays?: Display[];
  codecPolicy?: CodecPolicy;
  /** Answer offers before consent was given (default false: offers wait for an accept). */
  answerBeforeConsent?: boolean;
  /** Stream video once "ctrl" opens (default true). */
  video?: boolean;
  /** Sound as `AUDO` frames once "ctrl" opens: Opus packets or raw PCM frames (default none). */
  audio?: AudioKind | false;
  /** A second display's picture as `VID2` frames, small JPEG (default false). */
  secondStream?: boolean;
  /** How pictures are numbered: a counter per tag (default), or one counter for `VIDE` and `VID2`. */
  videoCounter?: VideoCounter;
  /** Report the agent's own picture-in-picture of the second display as running at the start. */
  pipActive?: boolean;
  /** Cursor records every this many ms; 0 for none (default 100). */
  cursorIntervalMs?: number;
  statsIntervalMs?: number;
  /** Pause after each large piece on "media" (ms, default 4; 0 sends pieces back to back). */
  mediaPieceGapMs?: number;
  /** Signal every candidate, not only 127.0.0.1 ones (default false). */
  allCandidates?: boolean;
  /** Log lines also go to standard error (default true). */
  verbose?: boolean;
  /** Answer terminal frames, remote requests and credential assist (default true). */
  responders?: boolean;
  /** The SSH stand-in answers a connect with a progress frame before the greeting frame (default false). */
  sshProgressFirst?: boolean;
  cache?: LoopCache;
  /** What the pictures show (default the test pattern); `setScene` changes it. */
  scene?: Scene;
}

export interface SignalEntry {
  dir: 'in' | 'out';
  kind: string;
  payload: unknown;
}

export interface FrameEntry {
  channel: ChannelName;
  tag: string;
  seq: string;
  /** Header value: the sender's time stamp in ms. */
  header: number;
  size: number;
  /** The opened plaintext; absent for tags that may carry credentials. */
  plaintext?: Buffer;
  parsed: ParsedPlaintext;
}

export interface FailureEntry {
  channel: ChannelName;
  size: number;
  reason: string;
}

export interface SendEntry {
  tag: string;
  channel: 'media';
  ok: boolean;
  /** Time stamp written into the frame's header (ms since the epoch). */
  headerMs: number;
  seq: string;
  index: number;
  key: boolean;
  codec: string;
  width: number;
  height: number;
  bytes: number;
}

export type SignalHandler = (payload: unknown, m: Envelope) => void;
export type FrameHandler = (plaintext: Buffer, entry: FrameEntry) => void;

export class Agent {
  readonly room: string;
  readonly signals = new BoundedLog<SignalEntry>();
  readonly frames = new BoundedLog<FrameEntry>(20_000, 64 * 1024 * 1024, (e) => e.plaintext?.length ?? 0);
  readonly failures = new BoundedLog<FailureEntry>();
  readonly sends = new BoundedLog<SendEntry>(20_000);
  readonly events = new BoundedLog<{ text: string }>(5_000);
  readonly displays: DisplaySet;
  /** Files both ways: what arrived whole, and what was sent and resent. */
  readonly files: FileResponder;
  readonly crypto: SessionCrypto;
  consent: ConsentScript;
  consentGiven = false;
  /** The terminal, remote-request and credential-assist stand-ins (absent with `responders: false`). */
  readonly ssh?: SshStandIn;
  readonly remote?: RemoteResponder;
  readonly credential?: CredentialResponder;
  lastRequestId: string | null = null;
  sigStatus = 'idle';
  private sig: SignalingClient;
  private peer: AgentPeer;
  private streamer: VideoStreamer;
  private second: VideoStreamer | null = null;
  private audio: AudioStreamer | null = null;
  private cursor: CursorMover;
  private tune: TuneState;
  private statsTimer: NodeJS.Timeout | null = null;
  private timers = new Set<NodeJS.Timeout>();
  private signalHandlers = new Map<string, SignalHandler[]>();
  private frameHandlers = new Map<string, FrameHandler[]>();
  private stopped = false;
  private tuned = false;

  constructor(private opts: AgentOptions) {
    this.room = opts.room;
    this.consent = normaliseConsent(opts.consent ?? 'accept');
    this.displays = new DisplaySet(opts.displays);
    const counter = opts.videoCounter ?? 'per-tag';
    if (counter !== 'per-tag' && counter !== 'shared') throw new Error(`unknown video counter ${String(counter)}`);
    this.crypto = new SessionCrypto(opts.kexRoomId ?? opts.room, counter === 'shared' ? sharedVideoCounter : undefined);
    const d = this.displays.current;
    this.tune = initialTune(d.width, d.height);
    if (opts.scene) this.tune.config.scene = opts.scene;
    this.sig = new SignalingClient({
      url: opts.signalingUrl,
      token: opts.token ?? 'agent-token',
      room: opts.room,
      onMessage: (m) => this.onSignal(m),
      onStatus: (s) => {
        this.sigStatus = s;
        this.log(`[signal] status ${s}`);
      },
      log: (l) => this.log(l),
    });
    this.peer = new AgentPeer({
      signal: (m) => this.signal(m),
      onMessage: (data, ch) => this.onChannelMessage(data, ch),
      onChannelOpen: (ch) => this.onChannelOpen(ch),
      onChannelClose: (ch) => this.onChannelClose(ch),
      log: (l) => this.log(l),
      loopbackOnly: !opts.allCandidates,
      mediaPieceGapMs: opts.mediaPieceGapMs,
    });
    this.streamer = new VideoStreamer({
      cache: opts.cache ?? new LoopCache(),
      send: (pic, loop) => this.sendPicture(pic, loop),
      log: (l) => this.log(l),
    });
    if (opts.audio) {
      this.audio = new AudioStreamer({ kind: opts.audio, send: (pt) => this.sendFrame('AUDO', pt, 'media'), log: (l) => this.log(l) });
    }
    if (opts.secondStream && this.displays.displays.length > 1) {
      this.second = new VideoStreamer({
        cache: opts.cache ?? new LoopCache(),
        send: (pic, loop) => this.sendPicture(pic, loop, 'VID2'),
        log: (l) => this.log(l),
      });
    }
    if (opts.pipActive) {
      this.displays.pipActive = true;
      this.displays.pipDisplayId = this.otherDisplay()?.id ?? null;
    }
    this.cursor = new CursorMover((rec) => this.sendFrame('CURS', rec, 'media'));
    this.files = new FileResponder({
      sendFile: (p) => this.sendFrame('FILE', p),
      sendFileLarge: (p) => {
        if (!this.crypto.derived) return Promise.resolve(false);
        return this.peer.sendPaced(this.crypto.seal('FILE', p, BigInt(Date.now())).frame);
      },
      ctrlBufferedAmount: () => this.peer.bufferedAmount('ctrl'),
    });
    this.onFrameTag('FILE', (p) => this.files.onRecord(p));
    if (opts.responders !== false) {
      this.ssh = new SshStandIn(this, opts.sshProgressFirst);
      this.remote = new RemoteResponder(this);
      this.credential = new CredentialResponder(this);
    }
  }

  start(): this {
    this.sig.connect();
    return this;
  }

  /** Ends the agent; `bye` tells the controller when asked to. */
  stop(opts: { bye?: boolean } = {}): void {
    if (this.stopped) return;
    if (opts.bye) this.signal({ kind: 'bye', payload: {} });
    this.stopped = true;
    this.stopMedia();
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.peer.close();
    // Let a last message leave before the socket closes.
    setTimeout(() => this.sig.close(), opts.bye ? 50 : 0);
  }

  setConsent(consent: ConsentMode | ConsentScript): void {
    this.consent = normaliseConsent(consent);
  }

  /** Adds behaviour for a signalling kind (run after the built-in handling). */
  onSignalKind(kind: string, handler: SignalHandler): void {
    this.signalHandlers.set(kind, [...(this.signalHandlers.get(kind) ?? []), handler]);
  }

  /** Adds behaviour for an opened frame tag. */
  onFrameTag(tag: string, handler: FrameHandler): void {
    this.frameHandlers.set(tag, [...(this.frameHandlers.get(tag) ?? []), handler]);
  }

  signal(m: Envelope): void {
    this.signals.push({ dir: 'out', kind: m.kind, payload: m.payload });
    this.sig.send(m);
  }

  /** Seals one frame and sends it; false when there is no key or no open channel. */
  sendFrame(tag: string, plaintext: Uint8Array, channel: 'ctrl' | 'media' = 'ctrl', headerMs = Date.now()): boolean {
    if (!this.crypto.derived) return false;
    const { frame } = this.crypto.seal(tag, plaintext, BigInt(Math.floor(headerMs)));
    return channel === 'media' ? this.peer.sendMedia(frame) : this.peer.send(frame);
  }

  sendChat(text: string, ts = Date.now()): boolean {
    return this.sendFrame('CHAT', chatPlaintext(text, ts), 'ctrl', ts);
  }

  sendClipText(text: string): boolean {
    return this.sendFrame('CLIP', clipTextRecord(text));
  }

  sendClipImage(format: string, image: Uint8Array): boolean {
    return this.sendFrame('CLIP', clipImageRecord(format, image));
  }

  /** Sends a file to the controller (meta, chunks, done); answers its transfer id. */
  sendFile(name: string, bytes: Buffer, opts: SendOptions = {}): Promise<string> {
    return this.files.send(name, bytes, opts);
  }

  /** FILE records as a test writes them, hostile ones included (see `RecordSpec`). */
  sendFileRecords(specs: RecordSpec[]): Promise<string[]> {
    return this.files.sendRecords(specs);
  }

  /** Streams `scene` from now on, in the stream's configuration as it is. */
  setScene(scene: Scene): void {
    this.retune({ ...this.tune, config: { ...this.tune.config, scene } });
  }

  /** The pictures of the loop being streamed now (benchmarks decode the same bytes). */
  loopPictures(): { config: StreamConfig; pictures: Picture[] } | null {
    return this.streamer.current;
  }

  /** What a test may want to see at a glance. */
  state() {
    return {
      room: this.room,
      signaling: this.sigStatus,
      publicKey: this.crypto.publicHex,
      kex: this.crypto.describe(),
      derived: this.crypto.derived,
      consentGiven: this.consentGiven,
      consent: this.consent,
      ctrlOpen: this.peer.isOpen('ctrl'),
      mediaOpen: this.peer.isOpen('media'),
      connectionState: this.peer.connectionState,
      iceConnectionState: this.peer.iceConnectionState,
      answers: this.peer.answers,
      stream: this.streamer.config,
      pendingStream: this.streamer.pendingConfig,
      promoted: this.tune.promoted,
      video: this.streamer.figures(),
      mediaBacklog: this.peer.mediaBacklog(),
      secondStream: this.second?.config ?? null,
      secondVideo: this.second?.figures() ?? null,
      audio: this.audio?.figures() ?? null,
      currentDisplayId: this.displays.currentId,
      pipActive: this.displays.pipActive,
    };
  }

  log(text: string): void {
    this.events.push({ text });
    if (this.opts.verbose !== false) process.stderr.write(`[agent ${this.room}] ${text}\n`);
  }

  // ---- signalling ----

  private onSignal(m: Envelope): void {
    this.signals.push({ dir: 'in', kind: m.kind, payload: redactSignalPayload(m.kind, m.payload) });
    try {
      this.handleSignal(m);
      for (const h of this.signalHandlers.get(m.kind) ?? []) h(m.payload, m);
    } catch (e) {
      this.log(`[signal] ${m.kind} handling failed: ${(e as Error).message}`);
    }
  }

  private handleSignal(m: Envelope): void {
    const p = (typeof m.payload === 'object' && m.payload !== null ? m.payload : {}) as Record<string, unknown>;
    switch (m.kind) {
      case 'joined':
      case 'peer-present':
        this.sendPubkey();
        break;
      case 'pubkey':
        this.onPeerKey(p.hex);
        break;
      case 'confirm':
        if (p.phase === 'request') this.onConsentRequest(p);
        break;
      case 'offer':
        if (!this.consentGiven && !this.opts.answerBeforeConsent) {
          this.log('[rtc] offer not answered: no consent given');
          break;
        }
        if (!this.crypto.derived) this.log('[rtc] answering an offer before the key exchange');
        this.peer.handleSignal(m);
        break;
      case 'candidate':
        this.peer.handleSignal(m);
        break;
      case 'webrtc-tune':
        this.tuned = true;
        this.retune(applyTune(this.tune, m.payload, this.opts.codecPolicy ?? 'promote', this.displays.current.width, this.displays.current.height));
        break;
      case 'request-display-list':
        this.sendDisplayList();
        break;
      case 'display-select':
        this.onDisplaySelect(p);
        break;
      case 'pip-stop':
        this.displays.pipActive = false;
        this.displays.pipDisplayId = null;
        this.sendDisplayList();
        break;
      case 'request-display-modes':
        this.onModesRequest(p);
        break;
      case 'display-set-mode':
        this.onSetMode(p);
        break;
      case 'bye':
        this.endSession('peer said bye');
        break;
      default:
        break;
    }
  }

  private sendPubkey(): void {
    this.signal({ kind: 'pubkey', payload: { hex: this.crypto.publicHex } });
  }

  private onPeerKey(hex: unknown): void {
    const key = parsePeerKeyHex(hex);
    if (!key) {
      this.log(`[e2e] ignored a malformed peer key (${typeof hex === 'string' ? `${hex.length} chars` : typeof hex})`);
      return;
    }
    const again = this.crypto.derived;
    if (!this.crypto.derive(key)) return;
    const fp = this.crypto.describe();
    this.log(`[e2e] ${again ? 're-derived' : 'derived'} key_fp4=${fp.key} local_fp4=${fp.local} peer_fp4=${fp.peer}`);
    // The controller may have missed ours (it joined later, or restarted): answer with it.
    this.sendPubkey();
  }

  private onConsentRequest(p: Record<string, unknown>): void {
    const requestId = typeof p.requestId === 'string' ? p.requestId : null;
    this.lastRequestId = requestId;
    const c = this.consent;
    if (c.mode === 'silent') {
      this.log('[confirm] request left unanswered');
      return;
    }
    const answer = () => {
      if (this.stopped) return;
      if (c.mode === 'accept') {
        this.consentGiven = true;
        this.signal({ kind: 'confirm', payload: { phase: 'accept', requestId, sameAccount: p.sameAccount === true } });
      } else {
        this.consentGiven = false;
        this.signal({ kind: 'confirm', payload: { phase: 'reject', requestId, reason: c.reason ?? 'user_reject' } });
      }
    };
    if (c.delayMs) this.later(answer, c.delayMs);
    else answer();
  }

  private endSession(why: string): void {
    this.log(`[session] ended: ${why}`);
    this.stopMedia();
    this.peer.reset();
    this.crypto.reset();
    this.consentGiven = false;
    this.tuned = false;
  }

  // ---- displays ----

  private sendDisplayList(): void {
    this.signal({ kind: 'display-list', payload: this.displays.listPayload() });
  }

  private onDisplaySelect(p: Record<string, unknown>): void {
    const d = this.displays.find(DisplaySet.idOf(p));
    if (!d) {
      this.log('[display] select of an unknown display ignored');
      return;
    }
    this.displays.currentId = d.id;
    this.retune(refit(this.tune, d.width, d.height));
    this.configureSecond();
    this.sendDisplayList();
  }

  private onModesRequest(p: Record<string, unknown>): void {
    const id = DisplaySet.idOf(p);
    const d = this.displays.find(id) ?? this.displays.current;
    this.signal({ kind: 'display-modes', payload: { modes: this.displays.modes(d), displayId: d.id } });
  }

  private onSetMode(p: Record<string, unknown>): void {
    const d = this.displays.find(DisplaySet.idOf(p)) ?? this.displays.current;
    const w = p.width;
    const h = p.height;
    const ok = typeof w === 'number' && typeof h === 'number' && Number.isInteger(w) && Number.isInteger(h) && w >= 160 && h >= 120 && w <= 7680 && h <= 4320;
    const preferOs = p.preferOs === true || p.prefer_os === true;
    if (ok && preferOs) {
      d.width = w - (w % 2);
      d.height = h - (h % 2);
      if (d.id === this.displays.currentId) this.retune(refit(this.tune, d.width, d.height));
    }
    this.signal({
      kind: 'display-set-mode-result',
      payload: {
        ok,
        appliedAs: ok ? (preferOs ? 'os' : 'stream') : 'none',
        width: ok ? w : 0,
        height: ok ? h : 0,
        message: ok ? '' : 'invalid mode',
        displayId: d.id,
      },
    });
  }

  // ---- channels and media ----

  private onChannelOpen(ch: ChannelName): void {
    this.log(`[rtc] ${ch} open`);
    if (ch !== 'ctrl') return;
    if (this.opts.video !== false) {
      this.streamer.start();
      // The controller's first tune follows the channel's opening at once; render for the
      // default only when none came.
      this.later(() => {
        if (!this.tuned && this.peer.isOpen('ctrl')) this.streamer.configure(this.tune.config);
      }, 300);
    }
    this.audio?.start();
    if (this.second) {
      this.configureSecond();
      this.second.start();
    }
    const every = this.opts.cursorIntervalMs ?? 100;
    if (every > 0) this.cursor.start(every, () => this.streamer.config ?? this.tune.config);
    if (this.statsTimer) clearInterval(this.statsTimer);
    this.statsTimer = setInterval(() => this.sendStats(), this.opts.statsIntervalMs ?? 2_000);
  }

  private onChannelClose(ch: ChannelName): void {
    this.log(`[rtc] ${ch} closed`);
    if (ch === 'ctrl') this.stopMedia();
  }

  private stopMedia(): void {
    this.streamer.stop();
    this.second?.stop();
    this.audio?.stop();
    this.cursor.stop();
    if (this.statsTimer) clearInterval(this.statsTimer);
    this.statsTimer = null;
  }

  private retune(next: TuneState): void {
    const before = this.tune.config;
    this.tune = next;
    const c = next.config;
    if (before.codec !== c.codec) this.log(`[video] codec ${before.codec} -> ${c.codec}`);
    if (this.opts.video !== false) this.streamer.configure(c);
  }

  /** The first display that is not the one streamed under VIDE. */
  private otherDisplay(): Display | undefined {
    return this.displays.displays.find((d) => d.id !== this.displays.currentId);
  }

  /** The second stream: the other display, small, as JPEG at 10 fps. */
  private configureSecond(): void {
    const d = this.otherDisplay();
    if (!this.second || !d || this.opts.video === false) return;
    const { config } = initialTune(d.width, d.height);
    const s = Math.min(1, 640 / config.width, 480 / config.height);
    const even = (v: number) => Math.max(16, Math.floor(v / 2) * 2);
    this.second.configure({ ...config, codec: 'Jpeg', width: even(config.width * s), height: even(config.height * s), fps: 10, jpegQuality: 70 });
  }

  private sendPicture(pic: Picture, loop: RenderedLoop, tag: 'VIDE' | 'VID2' = 'VIDE'): { ok: boolean; bytes: number } {
    const headerMs = Math.floor(nowMs());
    let ok = false;
    let seq = '';
    let bytes = 0;
    if (this.crypto.derived) {
      const sealed = this.crypto.seal(tag, videoPlaintext(pic.data, pic.key), BigInt(headerMs));
      seq = sealed.seq.toString();
      bytes = sealed.frame.length;
      ok = this.peer.sendMedia(sealed.frame, { picture: true });
    }
    const c = loop.config;
    this.sends.push({ tag, channel: 'media', ok, headerMs, seq, index: pic.index, key: pic.key, codec: c.codec, width: c.width, height: c.height, bytes });
    return { ok, bytes };
  }

  private sendStats(): void {
    const f = this.streamer.figures();
    const c = this.streamer.config ?? this.tune.config;
    this.signal({
      kind: 'stream-stats',
      payload: {
        fps: f.fps,
        kbps: f.kbps,
        width: c.width,
        height: c.height,
        codec: c.codec === 'H264' ? 'h264' : 'jpeg',
        targetFps: this.tune.config.fps,
        targetKbps: this.tune.config.kbps,
        jpegQ: c.jpegQuality,
        framesSent: f.framesSent,
        encodeMs: f.encodeMs,
      },
    });
  }

  private onChannelMessage(data: Buffer, channel: ChannelName): void {
    if (data.length < 24) {
      this.failures.push({ channel, size: data.length, reason: 'shorter than 24 bytes' });
      return;
    }
    if (!this.crypto.derived) {
      this.failures.push({ channel, size: data.length, reason: 'no session key yet' });
      return;
    }
    let opened;
    try {
      opened = this.crypto.open(data);
    } catch (e) {
      const reason = e instanceof FrameError ? e.message : `open failed: ${(e as Error).message}`;
      this.failures.push({ channel, size: data.length, reason });
      if (this.failures.count <= 3 || this.failures.count % 100 === 0) this.log(`[e2e] frame of ${data.length} bytes refused: ${reason} (${this.failures.count} so far)`);
      return;
    }
    const tag = tagText(opened.tag);
    const secret = plaintextIsSecret(tag);
    const entry = this.frames.push({
      channel,
      tag,
      seq: opened.seq.toString(),
      header: Number(opened.header),
      size: data.length - FRAME_OVERHEAD,
      plaintext: secret ? undefined : opened.plaintext,
      parsed: parsePlaintext(tag, opened.plaintext),
    });
    for (const h of this.frameHandlers.get(tag) ?? []) {
      try {
        h(opened.plaintext, entry);
      } catch (e) {
        this.log(`[e2e] ${tag} handler failed: ${(e as Error).message}`);
      }
    }
  }

  private later(fn: () => void, ms: number): void {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    this.timers.add(t);
  }
}

function normaliseConsent(c: ConsentMode | ConsentScript): ConsentScript {
  const s = typeof c === 'string' ? { mode: c } : { ...c };
  if (s.mode !== 'accept' && s.mode !== 'reject' && s.mode !== 'silent') throw new Error(`unknown consent mode ${String(s.mode)}`);
  return s;
}

// One WebRTC peer connection with the "ctrl" (ordered, reliable) and "media" (unordered, no
// retransmission) data channels, negotiated over the signalling client, carrying pieced messages.
import type { IceServer } from '../shared/api/turn';
import { CTRL_LIMITS, FragmentReassembler, MEDIA_LIMITS, splitMessage } from './fragment';
import { figuresFromReport, type ReportMemory } from './linkReport';
import { PictureLoss } from './pictureLoss';

const epochMs = () => performance.timeOrigin + performance.now();
import type { SignalMessage } from './signalingClient';

export type PeerRole = 'controller' | 'controlled';

/** What the link needs of the signalling client. */
export interface SignalSender {
  send(message: SignalMessage): void;
}

export interface PeerLinkOptions {
  signaling: SignalSender;
  role: PeerRole;
  iceServers?: IceServer[];
  iceTransportPolicy?: RTCIceTransportPolicy;
  onChannelOpen?: () => void;
  onChannelClose?: () => void;
  /** One whole message, with when its first piece arrived (ms since the epoch). */
  onChannelMessage?: (bytes: Uint8Array, firstPieceAt?: number, channel?: 'ctrl' | 'media') => void;
  onError?: (where: string, error: unknown) => void;
  /** Makes the connection; the browser's RTCPeerConnection when absent (tests pass a fake). */
  createPeerConnection?: (config: RTCConfiguration) => RTCPeerConnection;
}

export type { LinkFigures } from './linkReport';
import type { LinkFigures } from './linkReport';

export const peerLimits = Object.freeze({
  mediaBeforeMessage: 131_072,
  mediaBetweenPieces: 262_144,
  /** Sound that "media" refuses goes on "ctrl" only while it holds less than this (taps come first). */
  soundOnCtrl: 16_384,
  iceGatherMs: 2_500,
  /** Candidates kept while no answer (or offer) has been applied; later ones are dropped. */
  candidatesBeforeRemote: 64,
});

const toError = (e: unknown): Error => (e instanceof Error ? e : new Error(String(e)));

export class PeerLink {
  readonly pc: RTCPeerConnection;
  private ctrl: RTCDataChannel | null = null;
  private media: RTCDataChannel | null = null;
  private queuedCandidates: RTCIceCandidateInit[] = [];
  private candidatesDropped = 0;
  private remoteSet = false;
  private openReported = false;
  private closed = false;
  private readonly ctrlFrag = new FragmentReassembler(CTRL_LIMITS, epochMs);
  private readonly mediaFrag = new FragmentReassembler(MEDIA_LIMITS, epochMs);
  private readonly reportMemory: ReportMemory = { lost: null, bytes: null };
  private readonly pictureLoss = new PictureLoss();
  private soundDropped = 0;
  private offering: Promise<void> = Promise.resolve();
  private signalingChain: Promise<void> = Promise.resolve();

  constructor(private readonly opts: PeerLinkOptions) {
    const config: RTCConfiguration = {
      iceServers: opts.iceServers ?? [],
      iceTransportPolicy: opts.iceTransportPolicy ?? 'all',
    };
    this.pc = opts.createPeerConnection ? opts.createPeerConnection(config) : new RTCPeerConnection(config);
    const pc = this.pc;
    pc.onicecandidate = (ev) => {
      if (!ev.candidate) return;
      this.signal({ kind: 'candidate', payload: ev.candidate.toJSON() });
    };
    pc.oniceconnectionstatechange = () => console.log(`[rtc] iceConnectionState=${pc.iceConnectionState}`);
    pc.onicegatheringstatechange = () => console.log(`[rtc] iceGatheringState=${pc.iceGatheringState}`);
    pc.onsignalingstatechange = () => console.log(`[rtc] signalingState=${pc.signalingState}`);
    pc.onconnectionstatechange = () => {
      console.log(`[rtc] connectionState=${pc.connectionState}`);
      if (pc.connectionState === 'failed') {
        this.error(
          'rtc-connection',
          new Error(`connection failed (ice=${pc.iceConnectionState}, signaling=${pc.signalingState})`),
        );
      }
    };
    pc.ondatachannel = (ev) => this.bindChannel(ev.channel);
    if (opts.role === 'controller') {
      this.bindChannel(pc.createDataChannel('ctrl', { ordered: true }));
      try {
        this.bindChannel(pc.createDataChannel('media', { ordered: false, maxRetransmits: 0 }));
      } catch {
        console.log('[rtc] media DC create failed, single-channel fallback');
      }
    }
  }

  get bufferedAmount(): number {
    return this.ctrl?.bufferedAmount ?? 0;
  }

  /**
   * Settles once what was handed to "ctrl" has left its buffer for the network; at once when
   * nothing waits there or "ctrl" is not open. A caller that must not wait long bounds it.
   */
  ctrlFlushed(): Promise<void> {
    const ch = this.ctrl;
    if (!ch || ch.readyState !== 'open' || ch.bufferedAmount === 0) return Promise.resolve();
    return new Promise((done) => {
      ch.bufferedAmountLowThreshold = 0;
      const before = ch.onbufferedamountlow;
      ch.onbufferedamountlow = function (this: RTCDataChannel, ev: Event) {
        ch.onbufferedamountlow = before;
        done();
        before?.call(this, ev);
      };
    });
  }

  get mediaBufferedAmount(): number {
    return this.media?.bufferedAmount ?? 0;
  }

  get isOpen(): boolean {
    return this.ctrl?.readyState === 'open';
  }

  /** "have-local-offer" while an offer of this link waits for its answer. */
  get signalingState(): RTCSignalingState {
    return this.pc.signalingState;
  }

  get iceConnectionState(): RTCIceConnectionState {
    return this.pc.iceConnectionState;
  }

  get connectionState(): RTCPeerConnectionState {
    return this.pc.connectionState;
  }

  get iceTransportPolicy(): RTCIceTransportPolicy {
    try {
      return this.pc.getConfiguration().iceTransportPolicy ?? 'all';
    } catch {
      return 'all';
    }
  }

  /** Partial messages held by the two reassemblers (for diagnostics). */
  get partials(): { ctrl: number; media: number; bytes: number } {
    return {
      ctrl: this.ctrlFrag.partialCount,
      media: this.mediaFrag.partialCount,
      bytes: this.ctrlFrag.partialBytes + this.mediaFrag.partialBytes,
    };
  }

  /** ICE servers for the next gathering (an ICE restart brings fresh TURN credentials); the policy stays. */
  setIceServers(servers: IceServer[]): void {
    try {
      this.pc.setConfiguration({ ...this.pc.getConfiguration(), iceServers: servers });
    } catch (e) {
      console.log(`[rtc] setConfiguration failed: ${toError(e).message}`);
    }
  }

  /**
   * Makes and sends an offer. Offers run one at a time; while an offer waits for its answer, a call
   * without an ICE restart sends that same offer again instead of racing a new one against the answer.
   */
  startOffer(options: { iceRestart?: boolean } = {}): Promise<void> {
    if (this.opts.role !== 'controller') return Promise.resolve();
    const run = this.offering.then(() => this.makeOffer(options));
    this.offering = run.catch(() => {});
    return run;
  }

  private async makeOffer(options: { iceRestart?: boolean }): Promise<void> {
    if (this.closed) return;
    try {
      const outstanding = this.pc.localDescription;
      if (!options.iceRestart && this.pc.signalingState === 'have-local-offer' && outstanding?.type === 'offer') {
        this.signal({ kind: 'offer', payload: { type: outstanding.type, sdp: outstanding.sdp } });
        return;
      }
      const offer = await this.pc.createOffer(options.iceRestart ? { iceRestart: true } : undefined);
      await this.pc.setLocalDescription(offer);
      await this.waitIceGather();
      // Closed meanwhile (replaced by a new link): its offer would reach the peer as a live one.
      if (this.closed) return;
      const desc = this.pc.localDescription ?? offer;
      this.signal({ kind: 'offer', payload: { type: desc.type, sdp: desc.sdp } });
    } catch (e) {
      this.error('createOffer', e);
    }
  }

  /** Handles offers, answers and candidates one at a time, in arrival order. */
  handleSignaling(msg: SignalMessage): Promise<void> {
    const run = this.signalingChain.then(() => this.handleOne(msg));
    this.signalingChain = run.catch(() => {});
    return run;
  }

  private async handleOne(msg: SignalMessage): Promise<void> {
    const kind = msg.kind;
    try {
      if (kind === 'offer' && this.opts.role === 'controlled') {
        await this.pc.setRemoteDescription(msg.payload as RTCSessionDescriptionInit);
        this.remoteSet = true;
        await this.flushCandidates();
        const answer = await this.pc.createAnswer();
        await this.pc.setLocalDescription(answer);
        await this.waitIceGather();
        if (this.closed) return;
        const desc = this.pc.localDescription ?? answer;
        this.signal({ kind: 'answer', payload: { type: desc.type, sdp: desc.sdp } });
      } else if (kind === 'answer' && this.opts.role === 'controller') {
        // A resent offer can be answered twice; once an answer is in, the copy is stale.
        if (this.remoteSet && this.pc.signalingState !== 'have-local-offer') return;
        await this.pc.setRemoteDescription(msg.payload as RTCSessionDescriptionInit);
        this.remoteSet = true;
        await this.flushCandidates();
      } else if (kind === 'candidate') {
        const c = msg.payload as RTCIceCandidateInit | null | undefined;
        if (!c || typeof c !== 'object') return;
        if (this.remoteSet) await this.pc.addIceCandidate(c);
        else if (this.queuedCandidates.length < peerLimits.candidatesBeforeRemote) this.queuedCandidates.push(c);
        else if (!this.candidatesDropped++) console.log(`[rtc] more than ${peerLimits.candidatesBeforeRemote} candidates before the remote description: dropped`);
      }
    } catch (e) {
      this.error(`handleSignaling:${kind}`, e);
    }
  }

  /** Sends one message on "ctrl"; false when "ctrl" is not open. Channel exceptions reach the caller. */
  send(message: Uint8Array): boolean {
    const ch = this.ctrl;
    if (!ch || ch.readyState !== 'open') return false;
    const pieces = splitMessage(message, this.ctrlFrag.nextSendId());
    for (const p of pieces) ch.send(p as Uint8Array<ArrayBuffer>);
    return true;
  }

  /** Sends one message on "media" (or "ctrl" without it); false when nothing is open or the buffer is full. */
  sendMedia(message: Uint8Array): boolean {
    let ch: RTCDataChannel | null = null;
    let frag = this.mediaFrag;
    if (this.media?.readyState === 'open') ch = this.media;
    else if (this.ctrl?.readyState === 'open') {
      ch = this.ctrl;
      frag = this.ctrlFrag;
    }
    if (!ch) return false;
    if (ch.bufferedAmount > peerLimits.mediaBeforeMessage) return false;
    try {
      const pieces = splitMessage(message, frag.nextSendId());
      for (const p of pieces) {
        if (ch.bufferedAmount > peerLimits.mediaBetweenPieces) return false;
        ch.send(p as Uint8Array<ArrayBuffer>);
      }
    } catch {
      return false;
    }
    return true;
  }

  /**
   * Sends one sound frame on "media"; refused there (or without it), on "ctrl" while "ctrl" holds
   * less than `soundOnCtrl`; else drops it and counts it in the link figures.
   */
  sendSound(message: Uint8Array): boolean {
    if (this.media?.readyState === 'open' && this.sendMedia(message)) return true;
    const ctrl = this.ctrl;
    if (ctrl?.readyState === 'open' && ctrl.bufferedAmount < peerLimits.soundOnCtrl) {
      try {
        if (this.send(message)) return true;
      } catch {
        // counted below
      }
    }
    this.soundDropped++;
    return false;
  }

  getSelectedCandidateType(): Promise<string | null> {
    return this.pc.getStats().then(
      (report) => selectedCandidateType(report),
      () => null,
    );
  }

  /**
   * The figures a data-channel link has: the round trip of the pair in use, the receive rate from
   * the transport's (else the channels') byte counts, the pictures lost on "media". Figures that
   * are not measured read 0 (`lossMeasured` says whether loss was).
   */
  async getStats(): Promise<LinkFigures | null> {
    let report: RTCStatsReport;
    try {
      report = await this.pc.getStats();
    } catch {
      return null;
    }
    return { ...figuresFromReport(report, this.reportMemory, performance.now(), this.pictureLoss), soundDropped: this.soundDropped };
  }

  close(): void {
    this.closed = true;
    for (const step of [() => this.media?.close(), () => this.ctrl?.close(), () => this.pc.close()]) {
      try {
        step();
      } catch {
        // each step ignores its errors
      }
    }
  }

  private bindChannel(ch: RTCDataChannel): void {
    ch.binaryType = 'arraybuffer';
    if (ch.label === 'media') {
      this.media = ch;
      ch.onmessage = (ev) => this.receive(this.mediaFrag, ev.data, 'media');
      ch.onerror = (ev) => this.error('media-channel', channelError(ev));
      console.log('[rtc] bound media DC (unordered)');
      return;
    }
    this.ctrl = ch;
    ch.onopen = () => {
      if (this.openReported || this.closed) return;
      this.openReported = true;
      this.opts.onChannelOpen?.();
    };
    ch.onclose = () => this.opts.onChannelClose?.();
    ch.onerror = (ev) => this.error('ctrl-channel', channelError(ev));
    ch.onmessage = (ev) => this.receive(this.ctrlFrag, ev.data, 'ctrl');
  }

  private receive(frag: FragmentReassembler, data: unknown, channel: 'ctrl' | 'media'): void {
    let bytes: Uint8Array;
    if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
    else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice();
    else return;
    const whole = frag.ingest(bytes);
    if (!whole) return;
    // counted before it is handed on: the receiver may hand the bytes over
    if (frag === this.mediaFrag) this.pictureLoss.note(whole);
    this.opts.onChannelMessage?.(whole, frag.lastStartedAt, channel);
  }

  /** Done when gathering is complete, or when the time is up (not an error). */
  waitIceGather(timeoutMs: number = peerLimits.iceGatherMs): Promise<void> {
    const pc = this.pc;
    if (pc.iceGatheringState === 'complete') return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        pc.removeEventListener('icegatheringstatechange', check);
        resolve();
      };
      const check = () => {
        if (pc.iceGatheringState === 'complete') done();
      };
      const timer = setTimeout(done, timeoutMs);
      pc.addEventListener('icegatheringstatechange', check);
    });
  }

  private async flushCandidates(): Promise<void> {
    const list = this.queuedCandidates;
    this.queuedCandidates = [];
    for (const c of list) {
      try {
        await this.pc.addIceCandidate(c);
      } catch (e) {
        this.error('addIceCandidate', e);
      }
    }
  }

  private signal(msg: SignalMessage): void {
    try {
      this.opts.signaling.send(msg);
    } catch (e) {
      console.log(`[rtc] signal ${msg.kind} failed: ${toError(e).message}`);
    }
  }

  private error(where: string, e: unknown): void {
    try {
      this.opts.onError?.(where, toError(e));
    } catch {
      // the owner's handler cannot break the link
    }
  }
}

function channelError(ev: Event): Error {
  const inner = (ev as Event & { error?: unknown }).error;
  return inner instanceof Error ? inner : new Error(`${ev.type}`);
}

/**
 * The local candidate type of the path in use. The transport's selected pair comes first: while a
 * check runs on it (consent or keepalive) that pair reads "in-progress", not "succeeded".
 */
export function selectedCandidateType(report: RTCStatsReport): string | null {
  const types = new Map<string, string>();
  const pairs: Array<Record<string, unknown>> = [];
  const selected = new Set<string>();
  report.forEach((s: Record<string, unknown> & { type: string; id: string }) => {
    if (s.type === 'local-candidate') types.set(s.id, String(s.candidateType ?? ''));
    else if (s.type === 'candidate-pair') pairs.push(s);
    else if (s.type === 'transport' && s.selectedCandidatePairId) selected.add(String(s.selectedCandidatePairId));
  });
  for (const p of pairs) {
    const t = selected.has(String(p.id)) ? types.get(String(p.localCandidateId)) : undefined;
    if (t) return t;
  }
  let lastSucceeded: string | null = null;
  for (const p of pairs) {
    if (p.state !== 'succeeded') continue;
    const t = types.get(String(p.localCandidateId)) ?? null;
    if (p.nominated && t) return t;
    if (t) lastSucceeded = t;
  }
  return lastSucceeded;
}

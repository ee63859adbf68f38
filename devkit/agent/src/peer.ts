// The answering end of the peer connection: adopts "ctrl" and "media", answers offers and ICE
// restarts, trickles its own loopback candidates, splits and joins data-channel pieces.
import wrtc from '@roamhq/wrtc';
import { FragmentReassembler, HEADER_LEN as FRAGMENT_HEADER_LEN, split } from './fragment.ts';
import { readSendCounters, SendBacklog } from './backlog.ts';
import { LARGE_PIECE, PiecePacer } from './pacer.ts';
import type { Envelope } from './signaling.ts';

export type ChannelName = 'ctrl' | 'media';

export const MEDIA_HIGH_WATER = 131_072;
export const MEDIA_PIECE_HIGH_WATER = 262_144;
/** The largest message handed to the channel; pieces are far below it. */
export const MAX_CHANNEL_MESSAGE = 262_144;
const GATHER_WAIT_MS = 2_500;

export interface PeerOptions {
  signal: (m: Envelope) => void;
  onMessage: (data: Buffer, channel: ChannelName) => void;
  onChannelOpen?: (channel: ChannelName) => void;
  onChannelClose?: (channel: ChannelName) => void;
  onState?: (what: string, value: string) => void;
  log: (line: string) => void;
  /** Only 127.0.0.1 candidates are signalled (default true). */
  loopbackOnly?: boolean;
  iceServers?: RTCIceServer[];
  /** Pause after each large piece on "media" (ms; default 4, 0 sends back to back). */
  mediaPieceGapMs?: number;
}

interface Bound {
  dc: RTCDataChannel;
  rx: FragmentReassembler;
  tx: FragmentReassembler;
  /** Only on "media": spaces large pieces. */
  pacer?: PiecePacer;
}

/** Address field of a candidate line ("candidate:f 1 udp prio ADDR port typ host ..."). */
export function candidateAddress(candidate: string): string | null {
  const parts = candidate.replace(/^a=/, '').split(/\s+/);
  return parts.length >= 8 ? parts[4] : null;
}

export function keepCandidate(candidate: string, loopbackOnly: boolean): boolean {
  return !loopbackOnly || candidateAddress(candidate) === '127.0.0.1';
}

/** The description with every candidate line we would not signal removed. */
export function filterSdp(sdp: string, loopbackOnly: boolean): string {
  if (!loopbackOnly) return sdp;
  return sdp
    .split('\r\n')
    .filter((l) => !l.startsWith('a=candidate:') || keepCandidate(l, true))
    .join('\r\n');
}

function fingerprintOf(sdp: string): string | null {
  return /^a=fingerprint:(.+)$/m.exec(sdp)?.[1]?.trim() ?? null;
}

export class AgentPeer {
  private pc: RTCPeerConnection | null = null;
  private channels = new Map<ChannelName, Bound>();
  private queued: RTCIceCandidateInit[] = [];
  private remoteSet = false;
  private remoteFingerprint: string | null = null;
  private chain: Promise<void> = Promise.resolve();
  private closed = false;
  /** What the connection's stack holds beyond the channels' bufferedAmount. */
  private backlog: SendBacklog | null = null;
  answers = 0;

  constructor(private opts: PeerOptions) {}

  /** Applies "offer" and "candidate" in arrival order; other kinds are ignored. */
  handleSignal(m: Envelope): void {
    if (m.kind !== 'offer' && m.kind !== 'candidate') return;
    this.chain = this.chain
      .then(() => (m.kind === 'offer' ? this.applyOffer(m.payload) : this.applyCandidate(m.payload)))
      .catch((e) => this.opts.log(`[rtc] handle ${m.kind} failed: ${(e as Error).message}`));
  }

  isOpen(channel: ChannelName = 'ctrl'): boolean {
    return this.channels.get(channel)?.dc.readyState === 'open';
  }

  bufferedAmount(channel: ChannelName): number {
    return this.channels.get(channel)?.dc.bufferedAmount ?? 0;
  }

  /** What a channel has not sent yet: its bufferedAmount and what the stack beneath it holds. */
  private waiting(ch: Bound): number {
    return ch.dc.bufferedAmount + (this.backlog?.bytes ?? 0);
  }

  /**
   * What waits to go out on "media": in the channel, in the stack beneath the channels, in the
   * pacer, and messages cut short.
   */
  mediaBacklog(): { buffered: number; stack: number; paced: number; abandoned: number } {
    const ch = this.channels.get('media');
    return {
      buffered: ch?.dc.bufferedAmount ?? 0,
      stack: this.backlog?.bytes ?? 0,
      paced: ch?.pacer?.queuedBytes ?? 0,
      abandoned: ch?.pacer?.abandoned ?? 0,
    };
  }

  get connectionState(): string {
    return this.pc?.connectionState ?? 'none';
  }

  get iceConnectionState(): string {
    return this.pc?.iceConnectionState ?? 'none';
  }

  /** Sends one message on "ctrl", split when large. False when "ctrl" is not open. */
  send(message: Uint8Array): boolean {
    return this.sendOn('ctrl', message, false);
  }

  /**
   * Sends one message on "ctrl" piece by piece, each once the channel holds at most 1 MiB: a
   * message of many MiB handed over at once would pass what the channel may queue, and the
   * channel would close. False when "ctrl" is not open or closes meanwhile.
   */
  async sendPaced(message: Uint8Array, waitMs = 5): Promise<boolean> {
    const ch = this.channels.get('ctrl');
    if (!ch || ch.dc.readyState !== 'open') return false;
    const pieces = split(message, ch.tx.nextSendId());
    for (const p of pieces) {
      while (ch.dc.readyState === 'open' && ch.dc.bufferedAmount > 1024 * 1024) {
        await new Promise((r) => setTimeout(r, waitMs));
      }
      if (ch.dc.readyState !== 'open') return false;
      ch.dc.send(p as Uint8Array<ArrayBuffer>);
      this.backlog?.handed(p.length);
    }
    return true;
  }

  /**
   * Sends on "media" (or "ctrl" without it), dropping the message rather than building a
   * backlog: whole when more than 128 KiB wait, the rest of it when 256 KiB wait between pieces.
   * A message of one small piece (sound, a cursor record) goes out at once, ahead of the
   * pictures' paced pieces, and is dropped only when the channel itself holds 256 KiB. A small
   * picture never overtakes the pieces of an earlier one (an H.264 delta frame decoded before the
   * key frame it follows breaks every picture up to the next key frame).
   */
  sendMedia(message: Uint8Array, { picture = false }: { picture?: boolean } = {}): boolean {
    return this.sendOn(this.isOpen('media') ? 'media' : 'ctrl', message, true, picture);
  }

  private sendOn(name: ChannelName, message: Uint8Array, guarded: boolean, picture = false): boolean {
    const ch = this.channels.get(name);
    if (!ch || ch.dc.readyState !== 'open') return false;
    const small = guarded && message.length + FRAGMENT_HEADER_LEN < LARGE_PIECE;
    if (guarded && !small && this.waiting(ch) + (ch.pacer?.queuedBytes ?? 0) > MEDIA_HIGH_WATER) return false;
    let pieces: Buffer[];
    try {
      pieces = split(message, ch.tx.nextSendId());
    } catch (e) {
      this.opts.log(`[rtc] not sent: ${(e as Error).message}`);
      return false;
    }
    if (guarded && ch.pacer && (!small || (picture && ch.pacer.queuedBytes > 0))) {
      ch.pacer.enqueue(pieces);
      return true;
    }
    try {
      for (const p of pieces) {
        if (guarded && this.waiting(ch) > MEDIA_PIECE_HIGH_WATER) return false;
        ch.dc.send(p as Uint8Array<ArrayBuffer>);
        this.backlog?.handed(p.length);
      }
    } catch (e) {
      this.opts.log(`[rtc] send on ${name} failed: ${(e as Error).message}`);
      return false;
    }
    return true;
  }

  close(): void {
    this.closed = true;
    this.dropConnection();
  }

  /** Forgets the current connection; the next offer makes a new one. */
  reset(): void {
    this.dropConnection();
  }

  private dropConnection(): void {
    this.backlog?.stop();
    this.backlog = null;
    for (const { dc, pacer } of this.channels.values()) {
      pacer?.clear();
      try {
        dc.close();
      } catch {
        /* closing anyway */
      }
    }
    this.channels.clear();
    try {
      this.pc?.close();
    } catch {
      /* closing anyway */
    }
    this.pc = null;
    this.remoteSet = false;
    this.remoteFingerprint = null;
    this.queued = [];
  }

  private ensurePc(): RTCPeerConnection {
    if (this.pc) return this.pc;
    const pc = new wrtc.RTCPeerConnection({ iceServers: this.opts.iceServers ?? [] });
    this.pc = pc;
    this.backlog = new SendBacklog(() => readSendCounters(pc));
    const loopbackOnly = this.opts.loopbackOnly ?? true;
    pc.onicecandidate = (e) => {
      if (this.pc !== pc || !e.candidate || !e.candidate.candidate) return;
      if (!keepCandidate(e.candidate.candidate, loopbackOnly)) return;
      const c = e.candidate;
      this.opts.signal({
        kind: 'candidate',
        payload: { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex, usernameFragment: c.usernameFragment ?? null },
      });
    };
    const report = (what: string, value: () => string) => () => {
      if (this.pc !== pc) return;
      this.opts.log(`[rtc] ${what}=${value()}`);
      this.opts.onState?.(what, value());
    };
    pc.oniceconnectionstatechange = report('iceConnectionState', () => pc.iceConnectionState);
    pc.onconnectionstatechange = report('connectionState', () => pc.connectionState);
    pc.onsignalingstatechange = report('signalingState', () => pc.signalingState);
    pc.ondatachannel = (e) => {
      if (this.pc === pc) this.bind(e.channel);
    };
    return pc;
  }

  private bind(dc: RTCDataChannel): void {
    const name: ChannelName = dc.label === 'media' ? 'media' : 'ctrl';
    dc.binaryType = 'arraybuffer';
    const bound: Bound = {
      dc,
      rx: new FragmentReassembler(name === 'media' ? { maxAgeMs: 5_000, maxPartials: 16 } : { maxAgeMs: 60_000, maxPartials: 256 }),
      tx: new FragmentReassembler(),
      pacer: undefined,
    };
    if (name === 'media') {
      // The pacer sees what waits beneath the channel too, and its sends are counted.
      const waiting = () => this.waiting(bound);
      const handed = (n: number) => this.backlog?.handed(n);
      const paced = {
        get readyState() {
          return dc.readyState;
        },
        get bufferedAmount() {
          return waiting();
        },
        send(d: Uint8Array<ArrayBuffer>) {
          dc.send(d);
          handed(d.length);
        },
      };
      bound.pacer = new PiecePacer(paced, this.opts.mediaPieceGapMs ?? 4, MEDIA_PIECE_HIGH_WATER, this.opts.log);
    }
    this.channels.set(name, bound);
    this.opts.log(`[rtc] bound ${name} channel (label "${dc.label}", ordered=${dc.ordered})`);
    let told = false;
    const onOpen = () => {
      if (told || this.channels.get(name)?.dc !== dc) return;
      told = true;
      this.backlog?.start();
      this.opts.onChannelOpen?.(name);
    };
    dc.onopen = onOpen;
    if (dc.readyState === 'open') queueMicrotask(onOpen);
    dc.onclose = () => {
      if (this.channels.get(name)?.dc === dc) this.opts.onChannelClose?.(name);
    };
    dc.onerror = (e) => this.opts.log(`[rtc] ${name} channel error: ${(e as RTCErrorEvent).error?.message ?? 'unknown'}`);
    dc.onmessage = (e) => {
      if (typeof e.data === 'string') {
        this.opts.log(`[rtc] ${name}: dropped a text message (${e.data.length} chars)`);
        return;
      }
      const whole = bound.rx.ingest(new Uint8Array(e.data as ArrayBuffer));
      if (whole) this.opts.onMessage(whole, name);
    };
  }

  private async applyOffer(payload: unknown): Promise<void> {
    if (this.closed) return;
    const p = payload as { type?: unknown; sdp?: unknown } | null;
    if (!p || typeof p.sdp !== 'string' || (p.type !== undefined && p.type !== 'offer')) {
      this.opts.log('[rtc] ignored an offer without an SDP');
      return;
    }
    const fp = fingerprintOf(p.sdp);
    if (this.pc && this.remoteFingerprint && fp && fp !== this.remoteFingerprint) {
      this.opts.log('[rtc] offer from a new peer connection: starting over');
      this.dropConnection();
    }
    const pc = this.ensurePc();
    await pc.setRemoteDescription({ type: 'offer', sdp: p.sdp });
    this.remoteFingerprint = fp;
    this.remoteSet = true;
    for (const c of this.queued.splice(0)) {
      await pc.addIceCandidate(c).catch((e) => this.opts.log(`[rtc] queued candidate refused: ${(e as Error).message}`));
    }
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    await this.waitGathering(pc);
    if (this.pc !== pc) return;
    const local = pc.localDescription ?? answer;
    this.answers++;
    this.opts.signal({ kind: 'answer', payload: { type: 'answer', sdp: filterSdp(local.sdp ?? '', this.opts.loopbackOnly ?? true) } });
  }

  private async applyCandidate(payload: unknown): Promise<void> {
    const c = payload as RTCIceCandidateInit | null;
    if (!c || typeof c.candidate !== 'string') {
      this.opts.log('[rtc] ignored a malformed candidate');
      return;
    }
    if (c.candidate === '') return; // end of candidates
    if (!this.remoteSet || !this.pc) {
      this.queued.push(c);
      return;
    }
    await this.pc.addIceCandidate(c).catch((e) => this.opts.log(`[rtc] candidate refused: ${(e as Error).message}`));
  }

  private waitGathering(pc: RTCPeerConnection): Promise<void> {
    if (pc.iceGatheringState === 'complete') return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(done, GATHER_WAIT_MS);
      function done() {
        clearTimeout(timer);
        pc.removeEventListener('icegatheringstatechange', check);
        resolve();
      }
      function check() {
        if (pc.iceGatheringState === 'complete') done();
      }
      pc.addEventListener('icegatheringstatechange', check);
    });
  }
}

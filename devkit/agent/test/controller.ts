// A minimal controller for self-tests: the page's side of the protocol, built on @roamhq/wrtc.
// Like the browser on loopback it signals no candidate of its own (the agent's trickled ones
// must be enough, the controller being seen as peer-reflexive).
import wrtc from '@roamhq/wrtc';
import { openFrame, sealFrame, tagText } from '../src/crypto/frame.ts';
import { deriveSessionKey, generateKeyPair, parsePeerKeyHex } from '../src/crypto/kex.ts';
import { FragmentReassembler, split } from '../src/fragment.ts';
import { BoundedLog } from '../src/recorder.ts';
import { SignalingClient, type Envelope } from '../src/signaling.ts';

export interface Received {
  channel: string;
  tag: string;
  seq: bigint;
  header: number;
  plaintext: Buffer;
}

const ROLE_BIT = 1n << 63n;

export class TestController {
  readonly signals = new BoundedLog<Envelope>();
  readonly received = new BoundedLog<Received>(5_000);
  readonly refused = new BoundedLog<{ size: number }>();
  readonly pair = generateKeyPair();
  key: Buffer | null = null;
  accepted = false;
  answered = false;
  readonly pc: RTCPeerConnection;
  readonly ctrl: RTCDataChannel;
  readonly media: RTCDataChannel;
  private sig: SignalingClient;
  private rx = { ctrl: new FragmentReassembler(), media: new FragmentReassembler() };
  private tx = { ctrl: new FragmentReassembler(), media: new FragmentReassembler() };
  private counters = new Map<string, bigint>();
  private offered = false;
  readonly requestId = `cr_test_${Math.random().toString(36).slice(2, 8)}`;

  constructor(url: string, readonly room: string, private opts: { kexRoomId?: string; sameAccount?: boolean } = {}) {
    this.pc = new wrtc.RTCPeerConnection({ iceServers: [] });
    this.ctrl = this.pc.createDataChannel('ctrl', { ordered: true });
    this.media = this.pc.createDataChannel('media', { ordered: false, maxRetransmits: 0 });
    for (const [name, dc] of [['ctrl', this.ctrl], ['media', this.media]] as const) {
      dc.binaryType = 'arraybuffer';
      dc.onmessage = (e) => {
        const whole = this.rx[name].ingest(new Uint8Array(e.data as ArrayBuffer));
        if (whole) this.onFrame(name, whole);
      };
    }
    this.sig = new SignalingClient({ url, token: 'controller-token', room, onMessage: (m) => this.onSignal(m) });
  }

  connect(): this {
    this.sig.connect();
    return this;
  }

  send(m: Envelope): void {
    this.sig.send(m);
  }

  /** Seals with the controller's role bit and sends on "ctrl" (or "media"). */
  sendFrame(tag: string, plaintext: Uint8Array, channel: 'ctrl' | 'media' = 'ctrl'): void {
    if (!this.key) throw new Error('no key');
    const n = this.counters.get(tag) ?? 0n;
    this.counters.set(tag, n + 1n);
    const frame = sealFrame(this.key, ROLE_BIT | n, tag, BigInt(Date.now()), plaintext);
    const dc = channel === 'ctrl' ? this.ctrl : this.media;
    for (const p of split(frame, this.tx[channel].nextSendId())) dc.send(p as Uint8Array<ArrayBuffer>);
  }

  async restartIce(): Promise<void> {
    const offer = await this.pc.createOffer({ iceRestart: true });
    await this.pc.setLocalDescription(offer);
    this.send({ kind: 'offer', payload: { type: 'offer', sdp: stripCandidates(this.pc.localDescription!.sdp) } });
  }

  close(): void {
    try {
      this.ctrl.close();
      this.media.close();
      this.pc.close();
    } catch {
      /* closing anyway */
    }
    this.sig.close();
  }

  private onSignal(m: Envelope): void {
    this.signals.push(m);
    const p = (m.payload ?? {}) as Record<string, unknown>;
    switch (m.kind) {
      case 'joined':
      case 'peer-present':
        this.send({ kind: 'pubkey', payload: { hex: this.pair.publicKey.toString('hex') } });
        this.send({ kind: 'confirm', payload: { phase: 'request', requestId: this.requestId, controllerLabel: 'test', sameAccount: this.opts.sameAccount ?? false } });
        break;
      case 'pubkey': {
        const peer = parsePeerKeyHex(p.hex);
        if (peer && !this.key) this.key = deriveSessionKey(this.pair, peer, this.opts.kexRoomId ?? this.room);
        void this.maybeOffer();
        break;
      }
      case 'confirm':
        if (p.phase === 'accept') this.accepted = true;
        void this.maybeOffer();
        break;
      case 'answer':
        this.answered = true;
        void this.pc.setRemoteDescription({ type: 'answer', sdp: String(p.sdp) });
        break;
      case 'candidate':
        void this.pc.addIceCandidate(p as RTCIceCandidateInit).catch(() => undefined);
        break;
      default:
        break;
    }
  }

  private async maybeOffer(): Promise<void> {
    if (!this.key || !this.accepted || this.offered) return;
    this.offered = true;
    const offer = await this.pc.createOffer();
    await this.pc.setLocalDescription(offer);
    this.send({ kind: 'offer', payload: { type: 'offer', sdp: stripCandidates(this.pc.localDescription!.sdp) } });
  }

  private onFrame(channel: string, data: Buffer): void {
    if (!this.key || data.length < 24) return;
    try {
      const f = openFrame(this.key, data);
      this.received.push({ channel, tag: tagText(f.tag), seq: f.seq, header: Number(f.header), plaintext: f.plaintext });
    } catch {
      this.refused.push({ size: data.length });
    }
  }
}

function stripCandidates(sdp: string): string {
  return sdp
    .split('\r\n')
    .filter((l) => !l.startsWith('a=candidate:'))
    .join('\r\n');
}

// A controller for browser tests of the controlled page: the other side of a session room, on
// @roamhq/wrtc with its own key agreement and frame cipher on node:crypto (nothing of the app's
// code). It joins the room, sends its key and a control request, makes the offer once the key is
// derived and the request accepted, trickles its 127.0.0.1 candidates (the browser signals none on
// loopback), opens "ctrl" and "media", joins pieces, opens every frame and seals INPT frames.
import crypto from 'node:crypto';
import wrtc from '@roamhq/wrtc';
import WebSocket from 'ws';

const SPKI_X25519 = Buffer.from('302a300506032b656e032100', 'hex');
const ROLE_BIT = 1n << 63n;
const PIECE = 61_440;
const MAGIC = Buffer.from('TVFC');

export function deriveSessionKey(privateKey, peerHex, roomId) {
  const peer = crypto.createPublicKey({ key: Buffer.concat([SPKI_X25519, Buffer.from(peerHex, 'hex')]), format: 'der', type: 'spki' });
  const shared = crypto.diffieHellman({ privateKey, publicKey: peer });
  return Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.alloc(0), Buffer.from(`telvane/v1/session/${roomId}`, 'utf8'), 32));
}

export function sealFrame(key, seq, tag, header, plaintext) {
  const nonce = Buffer.alloc(12);
  nonce.writeBigUInt64BE(seq, 0);
  nonce.write(tag, 8, 'latin1');
  const aad = Buffer.alloc(12);
  aad.writeBigUInt64BE(header, 0);
  aad.write(tag, 8, 'latin1');
  const c = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  c.setAAD(aad, { plaintextLength: plaintext.length });
  const body = Buffer.concat([c.update(plaintext), c.final()]);
  return Buffer.concat([nonce, aad, body, c.getAuthTag()]);
}

/** { seq, tag, header, plaintext }, or null when the frame does not authenticate. */
export function openFrame(key, frame) {
  if (frame.length < 40) return null;
  try {
    const d = crypto.createDecipheriv('chacha20-poly1305', key, frame.subarray(0, 12), { authTagLength: 16 });
    const body = frame.subarray(24, frame.length - 16);
    d.setAAD(frame.subarray(12, 24), { plaintextLength: body.length });
    d.setAuthTag(frame.subarray(frame.length - 16));
    const plaintext = Buffer.concat([d.update(body), d.final()]);
    return { seq: frame.readBigUInt64BE(0), tag: frame.subarray(20, 24).toString('latin1'), header: frame.readBigUInt64BE(12), plaintext };
  } catch {
    return null;
  }
}

/** Joins the pieces of one channel ("TVFC" | id u32 | index u16 | count u16). */
class Joiner {
  parts = new Map();
  ingest(b) {
    if (b.length < 12 || !b.subarray(0, 4).equals(MAGIC)) return b;
    const id = b.readUInt32BE(4);
    const index = b.readUInt16BE(8);
    const count = b.readUInt16BE(10);
    if (!count || index >= count) return null;
    let p = this.parts.get(id);
    if (!p || p.count !== count) this.parts.set(id, (p = { count, pieces: new Map() }));
    p.pieces.set(index, b.subarray(12));
    if (p.pieces.size !== count) return null;
    this.parts.delete(id);
    return Buffer.concat([...Array(count).keys()].map((i) => p.pieces.get(i)));
  }
}

function pieces(frame, id) {
  if (frame.length <= PIECE) return [frame];
  const count = Math.ceil(frame.length / PIECE);
  return [...Array(count).keys()].map((i) => {
    const h = Buffer.alloc(12);
    MAGIC.copy(h);
    h.writeUInt32BE(id, 4);
    h.writeUInt16BE(i, 8);
    h.writeUInt16BE(count, 10);
    return Buffer.concat([h, frame.subarray(i * PIECE, (i + 1) * PIECE)]);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const candidateAddress = (c) => String(c ?? '').split(/\s+/)[4] ?? null;

export class ControllerPeer {
  signals = [];
  frames = [];
  refused = 0;
  /** Opened frames by tag. */
  tagCounts = new Map();
  key = null;
  accepted = false;
  ctrlOpen = false;
  requestId = `cr_e2e_${crypto.randomBytes(3).toString('hex')}`;

  /**
   * `sameAccount` and `label` go into the control request, as a controller of another account sends
   * them. `requestId` and `accepted` carry a request over from an earlier run (`restartRun`).
   */
  constructor({ url, token, room, sameAccount = true, label = 'e2e 主控', requestId, accepted = false }) {
    if (!/^ws:\/\/127\.0\.0\.1:/.test(url)) throw new Error('the test controller talks to loopback only');
    this.url = url;
    this.token = token;
    this.room = room;
    this.sameAccount = sameAccount;
    this.label = label;
    if (requestId) this.requestId = requestId;
    this.accepted = accepted;
    const pair = crypto.generateKeyPairSync('x25519');
    this.privateKey = pair.privateKey;
    this.publicHex = pair.publicKey.export({ format: 'der', type: 'spki' }).subarray(SPKI_X25519.length).toString('hex');
    this.pc = new wrtc.RTCPeerConnection({ iceServers: [] });
    this.ctrl = this.pc.createDataChannel('ctrl', { ordered: true });
    this.media = this.pc.createDataChannel('media', { ordered: false, maxRetransmits: 0 });
    this.nextId = { ctrl: 1, media: 1 };
    this.counters = new Map();
    this.offered = false;
    this.candidates = [];
    for (const [name, dc] of [['ctrl', this.ctrl], ['media', this.media]]) {
      const joiner = new Joiner();
      dc.binaryType = 'arraybuffer';
      dc.onmessage = (e) => {
        const whole = joiner.ingest(Buffer.from(e.data));
        if (whole) this.onFrame(name, whole);
      };
    }
    this.ctrl.onopen = () => (this.ctrlOpen = true);
    this.ctrl.onclose = () => (this.ctrlOpen = false);
    this.pc.onicecandidate = (e) => {
      const c = e.candidate;
      if (!c?.candidate || candidateAddress(c.candidate) !== '127.0.0.1') return;
      const payload = { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex, usernameFragment: c.usernameFragment ?? null };
      if (this.offered) this.send({ kind: 'candidate', payload });
      else this.candidates.push(payload);
    };
  }

  start() {
    const ws = new WebSocket(`${this.url}?token=${encodeURIComponent(this.token)}`);
    this.ws = ws;
    ws.on('open', () => ws.send(JSON.stringify({ kind: 'join', room: this.room })));
    ws.on('message', (data) => {
      let m;
      try {
        m = JSON.parse(String(data));
      } catch {
        return;
      }
      this.signals.push({ ...m, at: Date.now() });
      void this.onSignal(m).catch((e) => this.signals.push({ kind: 'error', payload: String(e) }));
    });
    return this;
  }

  send(m) {
    if (this.ws?.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify({ room: this.room, ...m }));
  }

  /** Seals with the controller's role bit and sends on "ctrl". */
  sendFrame(tag, plaintext) {
    if (!this.key) throw new Error('no key yet');
    const n = this.counters.get(tag) ?? 0n;
    this.counters.set(tag, n + 1n);
    const frame = sealFrame(this.key, ROLE_BIT | n, tag, BigInt(Date.now()), Buffer.from(plaintext));
    for (const p of pieces(frame, this.nextId.ctrl++)) this.ctrl.send(p);
  }

  sendInput(event) {
    this.sendFrame('INPT', JSON.stringify(event));
  }

  async waitFor(what, fn, timeoutMs = 30_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (Date.now() > deadline) throw new Error(`controller: timed out waiting for ${what}`);
      await sleep(25);
    }
  }

  signal(kind, match = () => true) {
    return this.signals.find((m) => m.kind === kind && match(m));
  }

  /** As the app's controller does: its key again every 2.5 s, at most 20 times, until the exchange is done. */
  resendKey() {
    clearInterval(this.keyResend);
    let left = 20;
    this.keyResend = setInterval(() => {
      if (this.key || left-- <= 0) return clearInterval(this.keyResend);
      this.send({ kind: 'pubkey', payload: { hex: this.publicHex } });
    }, 2_500);
  }

  /**
   * The controller's run starts over, as a token refresh restarts it: a new key pair, socket and
   * link, the same request id. The accept is kept, so the new run sends no request; with `bye`
   * the session ended first, and the new run asks again.
   */
  async restartRun({ bye = false } = {}) {
    if (bye) this.send({ kind: 'bye', payload: { reason: 'back' } });
    await sleep(80);
    this.close();
    const { url, token, room, sameAccount, label, requestId } = this;
    return new ControllerPeer({ url, token, room, sameAccount, label, requestId, accepted: this.accepted && !bye }).start();
  }

  /** Ends the session as a controller's leave does: `bye`, then the link and the socket a moment later. */
  async leave(reason = 'back') {
    this.send({ kind: 'bye', payload: { reason } });
    await sleep(80);
    this.close();
  }

  close() {
    clearInterval(this.keyResend);
    for (const close of [() => this.ctrl.close(), () => this.media.close(), () => this.pc.close(), () => this.ws?.close()]) {
      try {
        close();
      } catch {
        // closing anyway
      }
    }
  }

  async onSignal(m) {
    const p = m.payload && typeof m.payload === 'object' ? m.payload : {};
    switch (m.kind) {
      case 'joined':
      case 'peer-present':
        this.send({ kind: 'pubkey', payload: { hex: this.publicHex } });
        this.resendKey();
        // An accepted request is not sent again: the offer follows the key.
        if (this.accepted) await this.maybeOffer();
        else this.send({ kind: 'confirm', payload: { phase: 'request', requestId: this.requestId, controllerLabel: this.label, sameAccount: this.sameAccount } });
        break;
      case 'pubkey':
        if (!this.key && /^[0-9a-f]{64}$/.test(String(p.hex))) this.key = deriveSessionKey(this.privateKey, p.hex, this.room);
        await this.maybeOffer();
        break;
      case 'confirm':
        if (p.phase === 'accept' && p.requestId === this.requestId) this.accepted = true;
        await this.maybeOffer();
        break;
      case 'answer':
        await this.pc.setRemoteDescription({ type: 'answer', sdp: String(p.sdp) });
        break;
      case 'candidate':
        if (p.candidate) await this.pc.addIceCandidate(p).catch(() => {});
        break;
      default:
        break;
    }
  }

  async maybeOffer() {
    if (!this.key || !this.accepted || this.offered) return;
    this.offered = true;
    const offer = await this.pc.createOffer();
    await this.pc.setLocalDescription(offer);
    const sdp = offer.sdp.split('\r\n').filter((l) => !l.startsWith('a=candidate:')).join('\r\n');
    this.send({ kind: 'offer', payload: { type: 'offer', sdp } });
    for (const c of this.candidates.splice(0)) this.send({ kind: 'candidate', payload: c });
  }

  onFrame(channel, data) {
    if (!this.key) return;
    const f = openFrame(this.key, data);
    // A frame with the controller's own role bit was not sealed by the controlled side.
    if (!f || (f.seq & ROLE_BIT) !== 0n) {
      this.refused++;
      return;
    }
    this.tagCounts.set(f.tag, (this.tagCounts.get(f.tag) ?? 0) + 1);
    this.frames.push({ channel, ...f, at: Date.now() });
    if (this.frames.length > 200) this.frames.shift();
  }
}

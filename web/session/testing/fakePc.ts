// A stand-in for RTCPeerConnection and its data channels, for tests of the real PeerLink. As a
// browser does, it refuses an answer while it has no offer of its own out.

export class FakeChannel {
  readyState: RTCDataChannelState = 'connecting';
  bufferedAmount = 0;
  binaryType = 'blob';
  sent: Uint8Array[] = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(readonly label: string, readonly init?: RTCDataChannelInit) {}
  send(p: Uint8Array) {
    this.sent.push(p);
  }
  close() {
    this.readyState = 'closed';
  }
  open() {
    this.readyState = 'open';
    this.onopen?.();
  }
}

export class FakePc extends EventTarget {
  channels: FakeChannel[] = [];
  added: unknown[] = [];
  iceGatheringState: RTCIceGatheringState = 'complete';
  iceConnectionState = 'new';
  signalingState: RTCSignalingState = 'stable';
  connectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  onicecandidate: ((e: { candidate: unknown }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  failMedia = false;
  closed = false;
  createDataChannel(label: string, init?: RTCDataChannelInit) {
    if (label === 'media' && this.failMedia) throw new Error('no');
    const c = new FakeChannel(label, init);
    this.channels.push(c);
    return c;
  }
  offers = 0;
  async createOffer() {
    this.offers++;
    return { type: 'offer' as const, sdp: `o${this.offers}` };
  }
  async createAnswer() {
    return { type: 'answer' as const, sdp: 'a1' };
  }
  async setLocalDescription(d: RTCSessionDescriptionInit) {
    await Promise.resolve();
    this.localDescription = d;
    if (d.type === 'offer') this.signalingState = 'have-local-offer';
  }
  remoteSets = 0;
  async setRemoteDescription(d: RTCSessionDescriptionInit) {
    if (d?.type === 'answer' && this.signalingState !== 'have-local-offer') {
      throw new Error(`Failed to set remote answer sdp: Called in wrong state: ${this.signalingState}`);
    }
    this.remoteSets++;
    this.signalingState = 'stable';
  }
  async addIceCandidate(c: unknown) {
    if ((c as { candidate: string }).candidate === 'bad') throw new Error('bad candidate');
    this.added.push(c);
  }
  configuration: RTCConfiguration = { iceTransportPolicy: 'relay' };
  getConfiguration() {
    return this.configuration;
  }
  setConfiguration(c: RTCConfiguration) {
    this.configuration = c;
  }
  reports: Array<Array<Record<string, unknown>> | Error> = [];
  async getStats() {
    const r = this.reports.shift() ?? [];
    if (r instanceof Error) throw r;
    return new Map(r.map((s, i) => [String(s.id ?? i), s]));
  }
  close() {
    this.closed = true;
    this.signalingState = 'closed';
  }
}

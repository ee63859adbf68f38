import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FRAGMENT_PIECE_SIZE } from './fragment';
import { PeerLink, peerLimits, selectedCandidateType } from './peerLink';
import type { SignalMessage } from './signalingClient';
import { FakePc } from './testing/fakePc';

function link(opts: { failMedia?: boolean } = {}) {
  const signals: SignalMessage[] = [];
  const errors: string[] = [];
  const got: Uint8Array[] = [];
  const opens = vi.fn();
  const pc = new FakePc();
  pc.failMedia = !!opts.failMedia;
  const l = new PeerLink({
    signaling: { send: (m) => signals.push(m) },
    role: 'controller',
    onChannelOpen: opens,
    onChannelMessage: (b) => got.push(b),
    onError: (w, e) => errors.push(`${w}: ${(e as Error).message}`),
    createPeerConnection: () => pc as unknown as RTCPeerConnection,
  });
  const [ctrl, media] = pc.channels;
  return { l, pc, ctrl, media, signals, errors, got, opens };
}

beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('PeerLink', () => {
  it('tells when what was handed to "ctrl" has left its buffer', async () => {
    const { l, ctrl } = link();
    ctrl.open();
    await l.ctrlFlushed();
    ctrl.bufferedAmount = 70;
    let done = false;
    void l.ctrlFlushed().then(() => (done = true));
    await Promise.resolve();
    expect(done).toBe(false);
    const c = ctrl as unknown as { bufferedAmountLowThreshold: number; onbufferedamountlow: (() => void) | null };
    expect(c.bufferedAmountLowThreshold).toBe(0);
    ctrl.bufferedAmount = 0;
    c.onbufferedamountlow?.();
    await Promise.resolve();
    expect(done).toBe(true);
    expect(c.onbufferedamountlow).toBeFalsy();
  });

  it('creates an ordered "ctrl" and an unordered "media" without retransmission; offers', async () => {
    const { l, ctrl, media, signals } = link();
    expect([ctrl.label, ctrl.init, media.label, media.init]).toEqual([
      'ctrl',
      { ordered: true },
      'media',
      { ordered: false, maxRetransmits: 0 },
    ]);
    expect(ctrl.binaryType).toBe('arraybuffer');
    await l.startOffer();
    expect(signals).toEqual([{ kind: 'offer', payload: { type: 'offer', sdp: 'o1' } }]);
    expect(l.iceTransportPolicy).toBe('relay');
  });

  it('offers one at a time: a second call while the first waits for its answer resends it', async () => {
    const { l, pc, signals } = link();
    await Promise.all([l.startOffer(), l.startOffer()]);
    expect(pc.offers).toBe(1);
    expect(signals.map((m) => (m.payload as { sdp: string }).sdp)).toEqual(['o1', 'o1']);
    await l.startOffer({ iceRestart: true });
    expect(pc.offers).toBe(2);
  });

  it('takes one answer for a resent offer and ignores the stale copy', async () => {
    const { l, pc, errors } = link();
    await Promise.all([l.startOffer(), l.startOffer()]);
    const answer = { kind: 'answer', payload: { type: 'answer', sdp: 'a' } };
    await Promise.all([l.handleSignaling(answer), l.handleSignaling(answer)]);
    expect(pc.remoteSets).toBe(1);
    expect(errors).toEqual([]);
    await l.startOffer({ iceRestart: true });
    await l.handleSignaling(answer);
    expect(pc.remoteSets).toBe(2);
  });

  it.each(['controller', 'controlled'] as const)('a %s link closed while it gathers its candidates sends no offer or answer', async (role) => {
    vi.useFakeTimers();
    try {
      const signals: SignalMessage[] = [];
      const pc = new FakePc();
      pc.iceGatheringState = 'gathering';
      const l = new PeerLink({ signaling: { send: (m) => signals.push(m) }, role, createPeerConnection: () => pc as unknown as RTCPeerConnection });
      const done = role === 'controller' ? l.startOffer() : l.handleSignaling({ kind: 'offer', payload: { type: 'offer', sdp: 'o' } });
      await vi.advanceTimersByTimeAsync(0);
      l.close();
      await vi.advanceTimersByTimeAsync(peerLimits.iceGatherMs);
      await done;
      expect(signals).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('adds candidates that came before the answer right after it, in order, past a failing one', async () => {
    const { l, pc, errors } = link();
    await l.startOffer();
    for (const c of ['a', 'bad', 'b']) await l.handleSignaling({ kind: 'candidate', payload: { candidate: c } });
    expect(pc.added).toEqual([]);
    await l.handleSignaling({ kind: 'answer', payload: { type: 'answer', sdp: 'x' } });
    expect(pc.added).toEqual([{ candidate: 'a' }, { candidate: 'b' }]);
    expect(errors).toEqual(['addIceCandidate: bad candidate']);
    await l.handleSignaling({ kind: 'candidate', payload: { candidate: 'c' } });
    expect(pc.added).toHaveLength(3);
  });

  it('keeps at most 64 candidates before the answer; a flood is dropped', async () => {
    const { l, pc } = link();
    await l.startOffer();
    for (let i = 0; i < 10_000; i++) await l.handleSignaling({ kind: 'candidate', payload: { candidate: `c${i}` } });
    await l.handleSignaling({ kind: 'answer', payload: { type: 'answer', sdp: 'x' } });
    expect(pc.added).toHaveLength(peerLimits.candidatesBeforeRemote);
    expect(pc.added.at(-1)).toEqual({ candidate: 'c63' });
  });

  it('takes new ICE servers for the next gathering and keeps its policy', () => {
    const { l, pc } = link();
    l.setIceServers([{ urls: 'turn:127.0.0.1:3478', username: 'u2', credential: 'c' }]);
    expect(pc.configuration).toEqual({ iceTransportPolicy: 'relay', iceServers: [{ urls: 'turn:127.0.0.1:3478', username: 'u2', credential: 'c' }] });
  });

  it('reports the open of "ctrl" once; send is false until it is open', () => {
    const { l, ctrl, opens } = link();
    expect(l.send(Uint8Array.of(1))).toBe(false);
    ctrl.open();
    ctrl.onopen?.();
    expect(opens).toHaveBeenCalledTimes(1);
    expect(l.send(Uint8Array.of(1))).toBe(true);
  });

  it('without "media", sendMedia goes on "ctrl" numbered by the control reassembler', () => {
    const { l, ctrl } = link({ failMedia: true });
    ctrl.open();
    const big = new Uint8Array(FRAGMENT_PIECE_SIZE + 1);
    expect(l.send(big)).toBe(true);
    expect(l.sendMedia(big)).toBe(true);
    const ids = ctrl.sent.map((p) => new DataView(p.buffer).getUint32(4));
    expect(ids).toEqual([1, 1, 2, 2]);
  });

  it('media drops a message over the back-pressure limits', () => {
    const { l, ctrl, media } = link();
    ctrl.open();
    media.open();
    media.bufferedAmount = peerLimits.mediaBeforeMessage + 1;
    expect(l.sendMedia(Uint8Array.of(1))).toBe(false);
    media.bufferedAmount = 0;
    const send = media.send.bind(media);
    media.send = (p) => {
      send(p);
      media.bufferedAmount = peerLimits.mediaBetweenPieces + 1;
    };
    expect(l.sendMedia(new Uint8Array(3 * FRAGMENT_PIECE_SIZE))).toBe(false);
    expect(media.sent).toHaveLength(1);
  });

  it('sound that "media" refuses goes on "ctrl" only while "ctrl" holds little; the rest is counted', async () => {
    const cases: Array<[string, { media: number | null; ctrl: number }, 'media' | 'ctrl' | null]> = [
      ['media has room', { media: 0, ctrl: 0 }, 'media'],
      ['media full, ctrl nearly empty', { media: peerLimits.mediaBeforeMessage + 1, ctrl: peerLimits.soundOnCtrl - 1 }, 'ctrl'],
      ['media full, ctrl at the bound', { media: peerLimits.mediaBeforeMessage + 1, ctrl: peerLimits.soundOnCtrl }, null],
      ['no media, ctrl nearly empty', { media: null, ctrl: 100 }, 'ctrl'],
      ['no media, ctrl holding taps and keys', { media: null, ctrl: 20_000 }, null],
    ];
    for (const [name, held, want] of cases) {
      const { l, pc, ctrl, media } = link();
      ctrl.open();
      if (held.media !== null) {
        media.open();
        media.bufferedAmount = held.media;
      }
      ctrl.bufferedAmount = held.ctrl;
      expect(l.sendSound(new Uint8Array(1924)), name).toBe(want !== null);
      expect([media.sent.length, ctrl.sent.length], name).toEqual([want === 'media' ? 1 : 0, want === 'ctrl' ? 1 : 0]);
      pc.reports = [[]];
      expect((await l.getStats())?.soundDropped, name).toBe(want === null ? 1 : 0);
    }
  });

  it('joins pieces of either channel and hands whole messages on', () => {
    const { ctrl, media, got } = link();
    const p = new Uint8Array(12 + 2);
    p.set([0x54, 0x56, 0x46, 0x43, 0, 0, 0, 9, 0, 0, 0, 1, 5, 6]);
    media.onmessage?.({ data: p.buffer });
    ctrl.onmessage?.({ data: Uint8Array.of(7, 8).buffer });
    expect(got).toEqual([Uint8Array.of(5, 6), Uint8Array.of(7, 8)]);
  });

  it('reports a failed connection with both states', () => {
    const { pc, errors } = link();
    pc.connectionState = 'failed';
    pc.iceConnectionState = 'failed';
    pc.onconnectionstatechange?.();
    expect(errors).toEqual(['rtc-connection: connection failed (ice=failed, signaling=stable)']);
  });

  it('link figures: the round trip of the nominated pair, loss since the last call, downlink over the elapsed time', async () => {
    const { l, pc } = link();
    const pair = (rtt: number, nominated: boolean, avail = 0) => ({
      type: 'candidate-pair', state: 'succeeded', currentRoundTripTime: rtt, nominated, availableIncomingBitrate: avail,
    });
    const rtp = (lost: number, jitter: number, bytes: number, kind?: string) => ({
      type: 'inbound-rtp', kind, packetsLost: lost, jitter, bytesReceived: bytes,
    });
    const clock = vi.spyOn(performance, 'now');
    pc.reports = [
      [pair(0.05, false, 3e6), { type: 'candidate-pair', state: 'in-progress', currentRoundTripTime: 0.9, nominated: true },
        pair(0.02, true, 5e6), pair(0.01, true), rtp(10, 0.004, 1000, 'video'), rtp(5, 0.009, 500), rtp(99, 1, 9e9, 'audio')],
      [pair(0.03, false), rtp(20, 0, 101_000, 'video')],
      [pair(0, true), rtp(12, 0, 50_000, 'video')],
      new Error('closed'),
    ];
    clock.mockReturnValue(1_000);
    expect(await l.getStats()).toEqual({ rtt: 20, packetsLost: 0, packetsLostTotal: 15, jitter: 9, downlinkBps: 0, availableInBps: 5e6, lossMeasured: true, soundDropped: 0 });
    clock.mockReturnValue(3_000);
    // 99,500 bytes more in 2 s; 5 packets more lost
    expect(await l.getStats()).toMatchObject({ rtt: 30, packetsLost: 5, packetsLostTotal: 20, downlinkBps: 398_000 });
    clock.mockReturnValue(3_200);
    // fewer bytes than before (a new stream): no rate; fewer lost: none since the last call
    expect(await l.getStats()).toMatchObject({ rtt: 0, packetsLost: 0, downlinkBps: 0 });
    expect(await l.getStats()).toBeNull();
  });

  it('link figures of a data-channel link: the selected pair\'s round trip, the transport\'s bytes, pictures missing on "media"', async () => {
    const { l, pc, media, ctrl } = link();
    /** A sealed frame's header as the peer writes it: sequence value (role bit as given), then the tag. */
    const frame = (tag: string, seq: number, roleBit = false) => {
      const b = new Uint8Array(40);
      new DataView(b.buffer).setBigUint64(0, BigInt(seq) | (roleBit ? 1n << 63n : 0n));
      b.set(new TextEncoder().encode(tag), 8);
      return b.buffer;
    };
    const pairs = [
      { id: 'p0', type: 'candidate-pair', state: 'succeeded', nominated: true, currentRoundTripTime: 0.3 },
      // the pair in use, without a current value: its average so far
      { id: 'p1', type: 'candidate-pair', state: 'in-progress', totalRoundTripTime: 0.24, responsesReceived: 3, availableIncomingBitrate: 2e6 },
      { id: 't', type: 'transport', selectedCandidatePairId: 'p1' },
    ];
    const clock = vi.spyOn(performance, 'now');
    pc.reports = [
      [...pairs, { id: 'tb', type: 'transport', bytesReceived: 10_000 }, { id: 'd', type: 'data-channel', bytesReceived: 1 }],
      [...pairs, { id: 'tb', type: 'transport', bytesReceived: 510_000 }],
      // no transport bytes: the data channels' count
      [{ id: 'd1', type: 'data-channel', bytesReceived: 700 }, { id: 'd2', type: 'data-channel', bytesReceived: 300 }],
      [{ id: 'd1', type: 'data-channel', bytesReceived: 250_700 }, { id: 'd2', type: 'data-channel', bytesReceived: 300 }],
    ];
    clock.mockReturnValue(1_000);
    // Nothing came on "media" yet: loss is not measured.
    expect(await l.getStats()).toEqual({ rtt: 80, packetsLost: 0, packetsLostTotal: 0, jitter: 0, downlinkBps: 0, availableInBps: 2e6, lossMeasured: false, soundDropped: 0 });

    // VIDE 1 2 5 (3 and 4 missing), 4 late, VID2 with a gap of one, other tags and "ctrl" not counted
    // (how the two tags are numbered is the loss counter's own test).
    for (const [tag, seq] of [['VIDE', 1], ['VIDE', 2], ['VIDE', 5], ['VIDE', 4], ['VID2', 7], ['VID2', 9], ['AUDO', 1], ['AUDO', 9]] as const) {
      media.onmessage?.({ data: frame(tag, seq, seq === 9) });
    }
    ctrl.onmessage?.({ data: frame('VIDE', 50) });
    clock.mockReturnValue(3_000);
    // 500,000 bytes in 2 s; 2 pictures missing (3 and 4, less the late 4, and VID2's 8)
    expect(await l.getStats()).toEqual({ rtt: 80, packetsLost: 2, packetsLostTotal: 2, jitter: 0, downlinkBps: 2_000_000, availableInBps: 2e6, lossMeasured: true, soundDropped: 0 });
    clock.mockReturnValue(5_000);
    expect(await l.getStats()).toMatchObject({ rtt: 0, packetsLost: 0, downlinkBps: 0 });
    clock.mockReturnValue(7_000);
    expect(await l.getStats()).toMatchObject({ downlinkBps: 1_000_000, lossMeasured: true });
  });

  it.each([
    ['the nominated succeeded pair', [['a', 'succeeded', false], ['b', 'succeeded', true]], 'relay'],
    ['else the last succeeded pair', [['a', 'succeeded', false], ['b', 'succeeded', false], ['c', 'failed', true]], 'relay'],
    ['none without a succeeded pair', [['a', 'in-progress', true]], null],
    // a check in flight on the path in use makes its pair read in-progress
    ['the transport\'s selected pair, whatever its state', [['a', 'succeeded', true], ['b', 'in-progress', true]], 'relay', 'p1'],
    ['the rule above when the selected pair is unknown', [['a', 'succeeded', true]], 'host', 'p9'],
  ] as const)('candidate type in use: %s', (_name, pairs, want, selectedPair?: string) => {
    const report = new Map<string, Record<string, unknown>>([
      ['a', { id: 'a', type: 'local-candidate', candidateType: 'host' }],
      ['b', { id: 'b', type: 'local-candidate', candidateType: 'relay' }],
      ['c', { id: 'c', type: 'local-candidate', candidateType: 'srflx' }],
    ]);
    pairs.forEach(([local, state, nominated], i) =>
      report.set(`p${i}`, { id: `p${i}`, type: 'candidate-pair', localCandidateId: local, state, nominated }),
    );
    if (selectedPair) report.set('t', { id: 't', type: 'transport', selectedCandidatePairId: selectedPair });
    expect(selectedCandidateType(report as unknown as RTCStatsReport)).toBe(want);
  });
});

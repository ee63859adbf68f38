// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KEY, started } from './testing/linkRig';
import { waitTexts } from './waitWatch';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the link says when a step takes too long', () => {
  it('no agent in the room: after 20 s the offline text; the peer key takes it back, then the channel has its own clock', async () => {
    const t = await started({ sameAccount: true });
    t.store.setState({ sigStatus: 'joined-ack' });
    await t.signal({ kind: 'joined' });
    vi.advanceTimersByTime(19_000);
    expect(t.store.getState().err).toBeNull();
    vi.advanceTimersByTime(1_000);
    expect(t.store.getState().err).toBe(waitTexts.peer);
    expect(t.progress).toContain(waitTexts.peer);
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    vi.advanceTimersByTime(1_000);
    expect(t.store.getState().err).toBeNull();
    vi.advanceTimersByTime(20_000);
    expect(t.store.getState().err).toBe(waitTexts.channel('new'));
    t.peers[0].opts.onChannelOpen!();
    vi.advanceTimersByTime(1_000);
    expect(t.store.getState().err).toBeNull();
    t.link.teardown();
  });

  it('a restarted run that asks again for consent waits for it, not for the peer', async () => {
    const t = await started();
    t.store.setState({ sigStatus: 'joined-ack' });
    await t.signal({ kind: 'joined' });
    const id = (t.sent.find((m) => m.kind === 'confirm')!.payload as { requestId: string }).requestId;
    await t.signal({ kind: 'confirm', payload: { phase: 'accept', requestId: id } });
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    t.link.teardown();
    await t.relink().start();
    t.store.setState({ sigStatus: 'joined-ack' });
    await t.signal({ kind: 'joined' });
    expect(t.store.getState().confirmState).toBe('waiting');
    vi.advanceTimersByTime(30_000);
    expect(t.store.getState().err).toBeNull();
    t.link.teardown();
  });

  it('shorter bounds from the run\'s timing; nothing after a teardown', async () => {
    const t = await started({ sameAccount: true, timing: { peerWaitMs: 3_000 } });
    t.store.setState({ sigStatus: 'joined-ack' });
    vi.advanceTimersByTime(3_000);
    expect(t.store.getState().err).toBe(waitTexts.peer);
    t.store.setState({ err: null });
    t.link.teardown();
    vi.advanceTimersByTime(60_000);
    expect(t.store.getState().err).toBeNull();
  });

  it('a link broken under a picture for 12 s says so; pictures flowing again take it back', async () => {
    const t = await started({ sameAccount: true });
    t.store.setState({ sigStatus: 'joined-ack' });
    await t.signal({ kind: 'joined' });
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    t.peers[0].opts.onChannelOpen!();
    t.store.setState({ hasVideo: true });
    t.r.lastVideoAtRef.current = Date.now();
    t.peer.iceConnectionState = 'disconnected';
    vi.advanceTimersByTime(11_000);
    expect(t.store.getState().err).toBeNull();
    vi.advanceTimersByTime(1_000);
    expect(t.store.getState().err).toBe(waitTexts.linkLost);
    t.peer.iceConnectionState = 'connected';
    t.r.lastVideoAtRef.current = Date.now();
    vi.advanceTimersByTime(1_000);
    expect(t.store.getState().err).toBeNull();
    t.link.teardown();
  });
});

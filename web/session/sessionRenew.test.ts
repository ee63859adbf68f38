// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KEY, started } from './testing/linkRig';

const OTHER = 'ef'.repeat(32);
const THIRD = '77'.repeat(32);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A session whose key is derived with KEY, consent given and "ctrl" open. */
async function running(sameAccount: boolean) {
  const t = await started({ sameAccount });
  await t.signal({ kind: 'joined' });
  if (!sameAccount) await t.signal({ kind: 'confirm', payload: { phase: 'accept' } });
  await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
  t.peers[0].opts.onChannelOpen!();
  expect(t.store.getState()).toMatchObject({ kexState: 'done', chState: 'open', confirmState: 'accepted' });
  return t;
}

const generates = (t: Awaited<ReturnType<typeof started>>) => t.calls.filter((c) => c.cmd === 'e2e_kex_generate');
const derivesWith = (t: Awaited<ReturnType<typeof started>>) =>
  t.calls.filter((c) => c.cmd === 'e2e_kex_derive').map((c) => c.payload.args as { sessionId: string; peerPubkeyHex: string });

describe('a peer that comes back with another key', () => {
  it('same account: a new key pair and peer link, the new key sent, derived with the new peer key, a new offer', async () => {
    const t = await running(true);
    const finishAll = vi.fn();
    const cancelAll = vi.fn();
    t.r.fileTxRef.current = { finishAll } as never;
    t.r.fileRxRef.current = { cancelAll };
    const before = t.sent.length;
    await t.signal({ kind: 'pubkey', payload: { hex: OTHER } });
    expect(generates(t)).toHaveLength(2);
    expect(t.peers).toHaveLength(2);
    expect(t.peer.close).toHaveBeenCalledTimes(1);
    expect(t.r.peerRef.current).toBe(t.peers[1].peer);
    const ownKeys = t.sent.slice(before).filter((m) => m.kind === 'pubkey').map((m) => (m.payload as { hex: string }).hex);
    expect(ownKeys).toEqual(['02'.repeat(32)]);
    // the restarted agent gave no consent yet: the request goes out again, before the offer
    const firstId = (t.sent.find((m) => m.kind === 'confirm')!.payload as { requestId: string }).requestId;
    const again = t.sent.slice(before).filter((m) => m.kind === 'confirm').map((m) => m.payload as { requestId: string; sameAccount: boolean });
    expect(again).toHaveLength(1);
    expect(again[0].sameAccount).toBe(true);
    expect(again[0].requestId).not.toBe(firstId);
    expect(derivesWith(t).at(-1)).toEqual({ sessionId: 'session-2', peerPubkeyHex: OTHER });
    expect(t.r.sessionIdRef.current).toBe('session-2');
    expect(finishAll).toHaveBeenCalledTimes(1);
    expect(t.r.fileTxRef.current).toBeNull();
    // the inbound transfers of the old session are cancelled, not forgotten
    expect(cancelAll).toHaveBeenCalledTimes(1);
    expect(t.r.fileRxRef.current).toBeNull();
    expect(t.store.getState()).toMatchObject({ kexState: 'done', chState: 'closed', confirmState: 'accepted' });
    expect(t.store.getState().buffering).toBeNull(); // the rig has no notice; the screen shows one
    expect(t.peers[1].peer.startOffer).toHaveBeenCalledTimes(1);
    // the old link's events reach nothing; the new one's do
    t.peers[0].opts.onChannelOpen!();
    expect(t.store.getState().chState).toBe('closed');
    t.peers[1].opts.onChannelOpen!();
    expect(t.store.getState().chState).toBe('open');
    t.link.teardown();
  });

  it('a renewal and a new run each start stream recovery afresh', async () => {
    const t = await running(true);
    const startedOver = vi.fn();
    t.entries.provide({ onLinkStartedOver: startedOver });
    await t.signal({ kind: 'pubkey', payload: { hex: OTHER } });
    expect(startedOver).toHaveBeenCalledTimes(1);
    t.link.teardown();
    t.relink();
    await t.link.start();
    expect(startedOver).toHaveBeenCalledTimes(2);
    t.link.teardown();
  });

  it('consent session: asks again with a new request id before offering', async () => {
    const t = await running(false);
    const firstId = (t.sent.find((m) => m.kind === 'confirm')!.payload as { requestId: string }).requestId;
    const before = t.sent.length;
    await t.signal({ kind: 'pubkey', payload: { hex: OTHER } });
    const request = t.sent.slice(before).find((m) => m.kind === 'confirm')!.payload as { requestId: string; sameAccount: boolean };
    expect(request.requestId).not.toBe(firstId);
    expect(request.sameAccount).toBe(false);
    expect(t.store.getState().confirmState).toBe('waiting');
    expect(t.peers[1].peer.startOffer).not.toHaveBeenCalled();
    await t.signal({ kind: 'confirm', payload: { phase: 'accept', requestId: firstId } });
    expect(t.peers[1].peer.startOffer).not.toHaveBeenCalled();
    await t.signal({ kind: 'confirm', payload: { phase: 'accept', requestId: request.requestId } });
    expect(t.peers[1].peer.startOffer).toHaveBeenCalledTimes(1);
    t.link.teardown();
  });

  it('the same key again, a malformed one, or another change within 10 s starts nothing', async () => {
    const t = await running(true);
    await t.signal({ kind: 'pubkey', payload: { hex: KEY.toUpperCase() } });
    await t.signal({ kind: 'pubkey', payload: { hex: 'zz' } });
    expect(generates(t)).toHaveLength(1);
    await t.signal({ kind: 'pubkey', payload: { hex: OTHER } });
    expect(generates(t)).toHaveLength(2);
    vi.advanceTimersByTime(9_000);
    await t.signal({ kind: 'pubkey', payload: { hex: '12'.repeat(32) } });
    expect(generates(t)).toHaveLength(2);
    vi.advanceTimersByTime(1_000);
    await t.signal({ kind: 'pubkey', payload: { hex: '12'.repeat(32) } });
    expect(generates(t)).toHaveLength(3);
    t.link.teardown();
  });

  it('a peer that restarts twice within 10 s: its newest key is kept and followed when the gap ends', async () => {
    const t = await running(true);
    await t.signal({ kind: 'pubkey', payload: { hex: OTHER } });
    vi.advanceTimersByTime(3_000);
    // The second restart: its agent sends its key once and waits for ours.
    await t.signal({ kind: 'pubkey', payload: { hex: THIRD } });
    expect(generates(t)).toHaveLength(2);
    expect(t.link.keysDisagree()).toBe(true);
    await vi.advanceTimersByTimeAsync(6_999);
    expect(generates(t)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(generates(t)).toHaveLength(3);
    expect(derivesWith(t).at(-1)).toEqual({ sessionId: 'session-3', peerPubkeyHex: THIRD });
    expect(t.sent.filter((m) => m.kind === 'pubkey').at(-1)?.payload).toEqual({ hex: '03'.repeat(32) });
    expect(t.peers).toHaveLength(3);
    expect(t.peers[2].peer.startOffer).toHaveBeenCalledTimes(1);
    expect(t.link.keysDisagree()).toBe(false);
    t.link.teardown();
  });

  it('a key that comes while a fresh exchange is being made is followed after it', async () => {
    const t = await running(true);
    t.sigOpts().onMessage({ kind: 'pubkey', payload: { hex: OTHER } });
    t.sigOpts().onMessage({ kind: 'pubkey', payload: { hex: THIRD } });
    await vi.advanceTimersByTimeAsync(0);
    expect(derivesWith(t).at(-1)).toEqual({ sessionId: 'session-2', peerPubkeyHex: OTHER });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(derivesWith(t).at(-1)).toEqual({ sessionId: 'session-3', peerPubkeyHex: THIRD });
    // Before the first exchange, a second key meanwhile is followed at once after it.
    const u = await started({ sameAccount: true });
    await u.signal({ kind: 'joined' });
    u.sigOpts().onMessage({ kind: 'pubkey', payload: { hex: KEY } });
    u.sigOpts().onMessage({ kind: 'pubkey', payload: { hex: OTHER } });
    await vi.advanceTimersByTimeAsync(0);
    expect(derivesWith(u).map((d) => d.peerPubkeyHex)).toEqual([KEY, OTHER]);
    t.link.teardown();
    u.link.teardown();
  });

  it.each([
    ['the signalling socket joining again', { kind: 'joined' }],
    ['the peer present again', { kind: 'peer-present' }],
  ])('a fresh exchange sends only the new own key, also after %s while the key pair is made', async (_n, meanwhile) => {
    const t = await running(true);
    const before = t.sent.length;
    t.sigOpts().onMessage({ kind: 'pubkey', payload: { hex: OTHER } });
    t.sigOpts().onMessage(meanwhile);
    await vi.advanceTimersByTimeAsync(0);
    const ownKeys = t.sent.slice(before).filter((m) => m.kind === 'pubkey').map((m) => (m.payload as { hex: string }).hex);
    expect(new Set(ownKeys)).toEqual(new Set(['02'.repeat(32)]));
    t.link.teardown();
  });

  it('frames that stop opening say the keys disagree until one opens again', async () => {
    const t = await running(true);
    expect(t.link.keysDisagree()).toBe(false);
    t.peers[0].opts.onChannelMessage!(new Uint8Array(32), 0, 'ctrl');
    await vi.advanceTimersByTimeAsync(0);
    expect(t.link.keysDisagree()).toBe(true);
    t.link.teardown();
  });

  it('an answer while the current link has no offer out is dropped, and does not stop the offer retries', async () => {
    const t = await running(true);
    await t.signal({ kind: 'pubkey', payload: { hex: OTHER } });
    const next = t.peers[1].peer;
    next.signalingState = 'stable';
    await t.signal({ kind: 'answer', payload: { type: 'answer', sdp: 'v=0' } });
    expect(next.handleSignaling).not.toHaveBeenCalled();
    expect(t.r.offerAnsweredRef.current).toBe(false);
    vi.advanceTimersByTime(3_000);
    expect(next.startOffer).toHaveBeenCalledTimes(2);
    next.signalingState = 'have-local-offer';
    await t.signal({ kind: 'answer', payload: { type: 'answer', sdp: 'v=0' } });
    expect(next.handleSignaling).toHaveBeenCalledTimes(1);
    expect(t.r.offerAnsweredRef.current).toBe(true);
    t.link.teardown();
  });

  it('a renewal and an ICE restart each fetch the TURN credentials again', async () => {
    const t = await running(true);
    const user = (servers: unknown) => (servers as Array<{ username: string }>)[0].username;
    expect(user(t.peers[0].opts.iceServers)).toBe('u1');
    await t.signal({ kind: 'pubkey', payload: { hex: OTHER } });
    expect(t.turnFetches()).toBe(2);
    expect(user(t.peers[1].opts.iceServers)).toBe('u2');
    await t.link.restartIce();
    expect(t.turnFetches()).toBe(3);
    const next = t.peers[1].peer;
    expect(user(next.setIceServers.mock.calls[0][0])).toBe('u3');
    expect(next.startOffer).toHaveBeenLastCalledWith({ iceRestart: true });
    t.link.teardown();
  });

  it('a teardown during the new key pair leaves nothing behind', async () => {
    const t = await running(true);
    const pending = t.signal({ kind: 'pubkey', payload: { hex: OTHER } });
    t.link.teardown();
    await pending;
    expect(t.peers).toHaveLength(1);
    expect(derivesWith(t)).toHaveLength(1);
  });
});

describe('a stale answer reaching the real peer link', () => {
  const settle = async () => {
    for (let i = 0; i < 50; i++) await Promise.resolve();
  };
  const requestIds = (t: Awaited<ReturnType<typeof started>>) =>
    t.sent.filter((m) => m.kind === 'confirm').map((m) => (m.payload as { requestId: string }).requestId);
  const answer = { kind: 'answer', payload: { type: 'answer', sdp: 'a1' } };

  it('after a peer restart the old answer is dropped, and the new offer is retried until answered', async () => {
    const t = await started({ realPeer: true });
    const offers = () => t.sent.filter((m) => m.kind === 'offer').length;
    await t.signal({ kind: 'joined' });
    await t.signal({ kind: 'confirm', payload: { phase: 'accept', requestId: requestIds(t)[0] } });
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    await settle();
    expect(offers()).toBe(1);
    await t.signal(answer);
    expect(t.real[0].pc.remoteSets).toBe(1);
    t.real[0].pc.channels[0].open();
    expect(t.store.getState().chState).toBe('open');

    // the agent restarts: a new link, which has no offer out until consent is given again
    await t.signal({ kind: 'pubkey', payload: { hex: OTHER } });
    expect(t.real).toHaveLength(2);
    const next = t.real[1];
    await t.signal(answer); // a late copy of the old link's answer
    await settle();
    expect(t.store.getState().err).toBeNull();
    expect(t.r.offerAnsweredRef.current).toBe(false);
    await t.signal({ kind: 'confirm', payload: { phase: 'accept', requestId: requestIds(t).at(-1) } });
    await settle();
    expect(offers()).toBe(2);
    // that offer's answer is lost: the retry sends it again
    await vi.advanceTimersByTimeAsync(3_000);
    await settle();
    expect(offers()).toBe(3);
    await t.signal({ kind: 'answer', payload: { type: 'answer', sdp: 'a2' } });
    expect(next.pc.remoteSets).toBe(1);
    expect(t.r.offerAnsweredRef.current).toBe(true);
    await vi.advanceTimersByTimeAsync(9_000);
    expect(offers()).toBe(3);
    expect(t.store.getState().err).toBeNull();
    t.link.teardown();
  });
});

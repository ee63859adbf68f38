// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bytesToBase64 } from '../shared/base64';
import { controllerLabel, DecryptErrors, normalisePeerKey } from './linkRules';
import { KEY, setup, started } from './testing/linkRig';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('rules', () => {
  it('logs a refused key with its length and head', () => {
    expect(normalisePeerKey('')).toEqual({ rejected: '忽略异常 pubkey len=0 head=∅' });
    expect(normalisePeerKey('x'.repeat(20))).toEqual({ rejected: `忽略异常 pubkey len=20 head=${'x'.repeat(16)}` });
  });

  it.each([
    ['13812345678', '用户 138****5678'],
    ['', '手机用户'],
    ['123456', '手机用户'],
    [null, '手机用户'],
  ])('controller label of %j', (phone, label) => expect(controllerLabel(phone)).toBe(label));
});

describe('the access token', () => {
  it('is read by the signalling client at every connect, so a refreshed one serves the next reconnect', async () => {
    const t = await started();
    const source = t.sigOpts().token as () => string | null;
    expect(source()).toBe('tok');
    t.setToken('at_2');
    expect(source()).toBe('at_2');
    t.link.teardown();
  });

  it('none at the start: the run goes to the sign-in page', async () => {
    const t = setup();
    t.setToken(null);
    await t.link.start();
    expect(t.calls).toEqual([]);
  });
});

describe('decrypt errors', () => {
  it.each([
    ['kex not yet derived (call e2e_kex_derive first)', 'decrypt: 密钥未就绪，请等待协商完成'],
    ['crypto: decrypt: decrypt failed (auth tag mismatch or tampered)', 'decrypt: 画面解密失败（密钥不一致或分片损坏）。请两端退出会话重连，并确认 Mac/手机登录同一账号'],
    ['session not found: s1', 'decrypt: session not found: s1'],
  ])('the eighth failure of %j shows %j', (error, shown) => {
    const e = new DecryptErrors();
    for (let i = 1; i < 8; i++) expect(e.failure(error, i)).toEqual({ log: `[e2e] decrypt fail #${i}: ${error}` });
    expect(e.failure(error, 8)).toEqual({ show: shown });
  });

  it('a shown error is refreshed only after more than 2 s', () => {
    const e = new DecryptErrors();
    for (let i = 0; i < 8; i++) e.failure('x', 1_000);
    expect(e.failure('y', 3_000)).toBeNull();
    expect(e.failure('y', 3_001)).toEqual({ show: 'decrypt: y' });
    expect(e.success()).toBe('decrypt: y');
    expect(e.failure('z', 3_002)).toEqual({ log: '[e2e] decrypt fail #1: z' });
  });
});

describe('key exchange and consent', () => {
  it('joined: sends the key, then the request; the key is resent every 2.5 s at most 20 times', async () => {
    const t = await started();
    await t.signal({ kind: 'joined' });
    expect(t.kinds()).toEqual(['pubkey', 'confirm']);
    const req = t.sent[1].payload as Record<string, unknown>;
    expect(req).toMatchObject({ phase: 'request', controllerLabel: '用户 138****1234', sameAccount: false });
    expect(t.store.getState().confirmState).toBe('waiting');
    vi.advanceTimersByTime(2_500 * 30);
    expect(t.kinds().filter((k) => k === 'pubkey')).toHaveLength(21);
    // the same request id on every repetition
    const ids = new Set(t.sent.filter((m) => m.kind === 'confirm').map((m) => (m.payload as { requestId: string }).requestId));
    expect(ids.size).toBe(1);
    t.link.teardown();
  });

  it('two copies of the peer key cause one derive, then the request when not accepted', async () => {
    const t = await started();
    await t.signal({ kind: 'joined' });
    const a = t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    const b = t.signal({ kind: 'pubkey', payload: { hex: KEY.toUpperCase() } });
    await Promise.all([a, b]);
    expect(t.derives()).toBe(1);
    expect(t.r.kexDoneRef.current).toBe(true);
    expect(t.store.getState().kexState).toBe('done');
    expect(t.peer.startOffer).not.toHaveBeenCalled();
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    expect(t.derives()).toBe(1);
    t.link.teardown();
  });

  it('an accept with another request id is ignored; one without an id is taken; then the offer follows the derive', async () => {
    const t = await started();
    await t.signal({ kind: 'joined' });
    await t.signal({ kind: 'confirm', payload: { phase: 'accept', requestId: 'cr_other' } });
    expect(t.store.getState().confirmState).toBe('waiting');
    const keysBefore = t.kinds().filter((k) => k === 'pubkey').length;
    await t.signal({ kind: 'confirm', payload: { phase: 'accept' } });
    expect(t.store.getState().confirmState).toBe('accepted');
    // accepted before the key: the key goes out again, no offer yet
    expect(t.kinds().filter((k) => k === 'pubkey').length).toBe(keysBefore + 1);
    expect(t.peer.startOffer).not.toHaveBeenCalled();
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    expect(t.peer.startOffer).toHaveBeenCalledTimes(1);
    t.link.teardown();
  });

  it('a repeated accept makes no second offer: not within 2.5 s, not once answered, not with "ctrl" open', async () => {
    const t = await started({ sameAccount: true });
    await t.signal({ kind: 'joined' });
    const accept = { kind: 'confirm', payload: { phase: 'accept' } };
    await t.signal(accept);
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    expect(t.peer.startOffer).toHaveBeenCalledTimes(1);
    await t.signal(accept);
    expect(t.peer.startOffer).toHaveBeenCalledTimes(1);
    await t.signal({ kind: 'answer', payload: { type: 'answer', sdp: 'x' } });
    vi.advanceTimersByTime(2_500);
    await t.signal(accept);
    t.peerOpts().onChannelOpen!();
    vi.advanceTimersByTime(30_000);
    await t.signal(accept);
    expect(t.peer.startOffer).toHaveBeenCalledTimes(1);
    t.link.teardown();
  });

  it('times out 45 s after the last (re)start of the request: bye confirm_timeout, signalling closed', async () => {
    const t = await started();
    await t.signal({ kind: 'joined' });
    vi.advanceTimersByTime(30_000);
    await t.signal({ kind: 'peer-present' });
    vi.advanceTimersByTime(44_999);
    expect(t.sig.close).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(t.store.getState().confirmState).toBe('timeout');
    expect(t.store.getState().err).toBe('对方确认超时，连接已取消');
    expect(t.sent.at(-1)).toEqual({ kind: 'bye', payload: { reason: 'confirm_timeout' } });
    expect(t.sig.close).toHaveBeenCalledTimes(1);
    // the resends stopped
    const n = t.sent.length;
    vi.advanceTimersByTime(10_000);
    expect(t.sent.filter((m) => m.kind === 'confirm').length).toBe(t.sent.slice(0, n).filter((m) => m.kind === 'confirm').length);
    t.link.teardown();
  });

  it('a refusal shows its text and closes signalling without a bye', async () => {
    const t = await started();
    await t.signal({ kind: 'joined' });
    await t.signal({ kind: 'confirm', payload: { phase: 'reject', requestId: 'whatever' } });
    expect(t.store.getState().confirmState).toBe('rejected');
    expect(t.store.getState().err).toBe('对方拒绝了远程控制请求');
    expect(t.kinds()).not.toContain('bye');
    expect(t.sig.close).toHaveBeenCalled();
    const u = await started();
    await u.signal({ kind: 'joined' });
    await u.signal({ kind: 'confirm', payload: { phase: 'reject', reason: 'timeout' } });
    expect(u.store.getState().confirmState).toBe('timeout');
    expect(u.store.getState().err).toBe('对方确认超时，连接已取消');
    expect(u.kinds()).not.toContain('bye');
    expect(u.sig.close).toHaveBeenCalled();
    t.link.teardown();
    u.link.teardown();
  });

  it.each(['user_reject', 'timeout'])('after a refusal (%s) a restarted run asks with a new request id', async (reason) => {
    const t = await started();
    await t.signal({ kind: 'joined' });
    const first = (t.sent.find((m) => m.kind === 'confirm')!.payload as { requestId: string }).requestId;
    await t.signal({ kind: 'confirm', payload: { phase: 'reject', requestId: first, reason } });
    t.link.teardown();
    t.relink();
    await t.link.start();
    const before = t.sent.length;
    await t.signal({ kind: 'joined' });
    const again = t.sent.slice(before).filter((m) => m.kind === 'confirm').map((m) => (m.payload as { requestId: string }).requestId);
    expect(again).toHaveLength(1);
    expect(again[0]).not.toBe(first);
    t.link.teardown();
  });

  it('after an accept a restarted run asks again with the same request id, and offers only once answered', async () => {
    const t = await started();
    await t.signal({ kind: 'joined' });
    const first = (t.sent.find((m) => m.kind === 'confirm')!.payload as { requestId: string }).requestId;
    await t.signal({ kind: 'confirm', payload: { phase: 'accept', requestId: first } });
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    expect(t.peer.startOffer).toHaveBeenCalledTimes(1);
    t.link.teardown();
    t.relink();
    await t.link.start();
    const before = t.sent.length;
    await t.signal({ kind: 'joined' });
    const again = t.sent.slice(before).filter((m) => m.kind === 'confirm').map((m) => (m.payload as { requestId: string }).requestId);
    expect(again).toEqual([first]);
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    const second = t.peers.at(-1)!.peer;
    expect(second).not.toBe(t.peer);
    expect(second.startOffer).not.toHaveBeenCalled();
    await t.signal({ kind: 'confirm', payload: { phase: 'accept', requestId: first } });
    expect(second.startOffer).toHaveBeenCalledTimes(1);
    t.link.teardown();
  });

  it('same account: accepted before the first request, repeated every 3 s for 90 s, never closed', async () => {
    const t = await started({ sameAccount: true });
    await t.signal({ kind: 'joined' });
    expect(t.store.getState().confirmState).toBe('accepted');
    expect(t.sent.find((m) => m.kind === 'confirm')?.payload).toMatchObject({ sameAccount: true });
    vi.advanceTimersByTime(90_000);
    const confirms = t.kinds().filter((k) => k === 'confirm').length;
    expect(confirms).toBe(1 + 30);
    vi.advanceTimersByTime(30_000);
    expect(t.kinds().filter((k) => k === 'confirm').length).toBe(confirms);
    expect(t.sig.close).not.toHaveBeenCalled();
    expect(t.store.getState().confirmState).toBe('accepted');
    t.link.teardown();
  });

  it('"ctrl" opening sends viewport and webrtc-tune, and 120 ms later the display list request and privacy', async () => {
    const t = await started({ sameAccount: true });
    t.peerOpts().onChannelOpen!();
    expect(t.kinds()).toEqual(['viewport', 'webrtc-tune']);
    vi.advanceTimersByTime(119);
    expect(t.kinds()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(t.kinds()).toEqual(['viewport', 'webrtc-tune', 'request-display-list', 'privacy-control']);
    expect(t.sent[3].payload).toEqual({ clipboardSync: true, lockOnEnd: false, muteHost: false, privacyBlackout: false });
    t.link.teardown();
  });

  it.each([
    ['sync on', {}, { clipboardSync: true, lockOnEnd: false, muteHost: false, privacyBlackout: false }],
    ['sync switched off', { clipboardSync: false }, { clipboardSync: false, lockOnEnd: false, muteHost: false, privacyBlackout: false }],
    ['blackout switched on first', { privacyBlackout: true }, { clipboardSync: true, lockOnEnd: false, muteHost: false, privacyBlackout: true }],
  ])('the opening privacy carries the user\'s switches: %s', async (_name, switched, expected) => {
    const t = await started({ sameAccount: true });
    t.store.setState((st) => ({ privacy: { ...st.privacy, ...switched } }));
    t.peerOpts().onChannelOpen!();
    vi.advanceTimersByTime(120);
    expect(t.sent.find((m) => m.kind === 'privacy-control')?.payload).toEqual(expected);
    t.link.teardown();
  });

  it('resize and orientation change send one viewport each, through the supplied entry when there is one', async () => {
    const t = await started();
    let supplied = 0;
    const withdraw = t.entries.provide({ sendViewport: () => void supplied++ });
    window.dispatchEvent(new Event('resize'));
    window.dispatchEvent(new Event('orientationchange'));
    expect(supplied).toBe(2);
    expect(t.kinds().filter((k) => k === 'viewport')).toHaveLength(0);
    withdraw();
    window.dispatchEvent(new Event('resize'));
    expect(t.kinds().filter((k) => k === 'viewport')).toHaveLength(1);
    t.link.teardown();
    window.dispatchEvent(new Event('resize'));
    expect(supplied + t.kinds().filter((k) => k === 'viewport').length).toBe(3);
  });

  it('a restarted run starts from a closed channel and retries its offer until an answer comes', async () => {
    const t = await started({ sameAccount: true });
    await t.signal({ kind: 'joined' });
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    t.peerOpts().onChannelOpen!();
    expect(t.store.getState().chState).toBe('open');
    t.link.teardown();
    await t.relink().start();
    // consent too: a same-account run counts as accepted again once it asks
    expect(t.store.getState()).toMatchObject({ chState: 'closed', kexState: 'idle', confirmState: 'idle' });
    await t.signal({ kind: 'joined' });
    expect(t.store.getState().confirmState).toBe('accepted');
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    const peer = t.peers.at(-1)!.peer;
    const offers = peer.startOffer.mock.calls.length;
    vi.advanceTimersByTime(3_000);
    expect(peer.startOffer).toHaveBeenCalledTimes(offers + 1);
    t.link.teardown();
  });

  it('once signalling has given up, the key, the request and the offer are no longer sent again', async () => {
    // Waiting for the peer's key: its own key and the request are resent.
    const a = await started({ sameAccount: true });
    await a.signal({ kind: 'joined' });
    a.sigStatus('closed');
    const sentBefore = a.sent.length;
    vi.advanceTimersByTime(120_000);
    expect(a.sent.length).toBe(sentBefore);
    a.link.teardown();
    // Keys agreed and accepted, "ctrl" not open: the offer is retried every 3 s until then.
    const b = await started({ sameAccount: true });
    await b.signal({ kind: 'joined' });
    await b.signal({ kind: 'pubkey', payload: { hex: KEY } });
    vi.advanceTimersByTime(3_000);
    const offers = b.peer.startOffer.mock.calls.length;
    expect(offers).toBeGreaterThan(0);
    b.sigStatus('closed');
    vi.advanceTimersByTime(60_000);
    expect(b.peer.startOffer).toHaveBeenCalledTimes(offers);
    b.link.teardown();
  });

  it('hands feature kinds to their handlers and answers to the peer link', async () => {
    const t = await started();
    const got: string[] = [];
    t.signals.on('display-list', (m) => got.push(m.kind));
    await t.signal({ kind: 'display-list', payload: {} });
    await t.signal({ kind: 'answer', payload: { type: 'answer', sdp: 'x' } });
    expect(got).toEqual(['display-list']);
    expect(t.r.offerAnsweredRef.current).toBe(true);
    expect(t.peer.handleSignaling).toHaveBeenCalledTimes(1);
    t.link.teardown();
  });
});

const ticks = async () => {
  for (let i = 0; i < 6; i++) await Promise.resolve();
};

function frame(tag: string, len = 40): Uint8Array {
  const f = new Uint8Array(len);
  for (let i = 0; i < 4; i++) f[8 + i] = tag.charCodeAt(i);
  return f;
}

async function derived(opts: Parameters<typeof setup>[0] = {}) {
  const t = await started(opts);
  await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
  return t;
}

describe('leaving', () => {
  it('the teardown stops the outgoing transfers and cancels the inbound ones', async () => {
    const t = await started();
    const finishAll = vi.fn();
    const cancelAll = vi.fn(() => Promise.resolve());
    t.r.fileTxRef.current = { finishAll } as never;
    t.r.fileRxRef.current = { cancelAll };
    t.link.teardown();
    expect(finishAll).toHaveBeenCalledTimes(1);
    expect(cancelAll).toHaveBeenCalledTimes(1);
    expect(t.r.fileRxRef.current).toBeNull();
  });
});

describe('receive path', () => {
  it('drops a 23-byte message without a decrypt call, and anything before the key', async () => {
    const t = await started({ manualDecrypt: true });
    t.peerOpts().onChannelMessage!(frame('VIDE', 40));
    await t.signal({ kind: 'pubkey', payload: { hex: KEY } });
    t.peerOpts().onChannelMessage!(frame('VIDE', 23));
    expect(t.decrypts).toHaveLength(0);
    t.peerOpts().onChannelMessage!(frame('VIDE', 24));
    expect(t.decrypts).toHaveLength(1);
    t.link.teardown();
  });

  it('routes VID2 by the display preference', async () => {
    const t = await derived({ manualDecrypt: true });
    const pushed: string[] = [];
    t.entries.provide({ pushVideoFrame: (target) => pushed.push(target) });
    const opened: string[] = [];
    for (const pref of ['secondary', 'primary', 'both'] as const) {
      t.r.displayPrefRef.current = pref;
      t.peerOpts().onChannelMessage!(frame('VID2'));
      // A picture the preference drops is not even opened.
      const d = t.decrypts.shift();
      if (d) opened.push(pref);
      d?.resolve({ tag: 'VID2', plainB64: bytesToBase64(Uint8Array.of(1, 0xff, 0xd8, 0xff)), ptsMs: 1 });
      await ticks();
    }
    expect(pushed).toEqual(['main', 'pip']);
    expect(opened).toEqual(['secondary', 'both']);
    t.link.teardown();
  });

  it('pictures of one surface reach the sink in arrival order, whatever order the decrypt calls finish in', async () => {
    const t = await derived({ manualDecrypt: true });
    const pushed: number[] = [];
    const chats: string[] = [];
    t.entries.provide({
      pushVideoFrame: (_target, _plain, pts) => pushed.push(pts),
      appendChatHistory: (e) => chats.push(e.text),
    });
    for (let i = 0; i < 5; i++) t.peerOpts().onChannelMessage!(frame(i === 2 ? 'CHAT' : 'VIDE'));
    const [d0, d1, dChat, d3, d4] = t.decrypts;
    const pic = (n: number) => ({ tag: 'VIDE', plainB64: bytesToBase64(Uint8Array.of(1, 0xff, 0xd8, 0xff)), ptsMs: n });
    const flush = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    d4.resolve(pic(4));
    d3.resolve(pic(3));
    dChat.resolve({ tag: 'CHAT', plainB64: bytesToBase64(new TextEncoder().encode('{"text":"hi","ts":5}')), ptsMs: 0 });
    await flush();
    expect(pushed).toEqual([]);
    expect(chats).toEqual(['hi']); // other tags do not wait for pictures
    d1.reject('crypto: bad');
    await flush();
    expect(pushed).toEqual([]);
    d0.resolve(pic(0));
    await flush();
    expect(pushed).toEqual([0, 3, 4]);
    t.link.teardown();
  });

  it('seven decrypt failures show nothing, the eighth shows the error, a success clears it', async () => {
    const t = await derived({ manualDecrypt: true });
    for (let i = 0; i < 7; i++) {
      t.peerOpts().onChannelMessage!(frame('VIDE'));
      t.decrypts.shift()!.reject('crypto: open failed');
      await Promise.resolve();
      await Promise.resolve();
    }
    expect(t.store.getState().err).toBeNull();
    t.peerOpts().onChannelMessage!(frame('VIDE'));
    t.decrypts.shift()!.reject('crypto: open failed');
    for (let i = 0; i < 4; i++) await Promise.resolve();
    expect(t.store.getState().err).toBe(
      'decrypt: 画面解密失败（密钥不一致或分片损坏）。请两端退出会话重连，并确认 Mac/手机登录同一账号',
    );
    t.peerOpts().onChannelMessage!(frame('CURS'));
    t.decrypts.shift()!.resolve({ tag: 'CURS', plainB64: '', ptsMs: 0 });
    for (let i = 0; i < 4; i++) await Promise.resolve();
    expect(t.store.getState().err).toBeNull();
    t.link.teardown();
  });

  it('a success takes back only the decrypt error: another text on the line by then stays', async () => {
    const t = await derived({ manualDecrypt: true });
    for (let i = 0; i < 8; i++) {
      t.peerOpts().onChannelMessage!(frame('VIDE'));
      t.decrypts.shift()!.reject('crypto: open failed');
      for (let k = 0; k < 4; k++) await Promise.resolve();
    }
    expect(t.store.getState().err).toMatch(/^decrypt: /);
    t.store.setState({ err: 'turn: 503' });
    t.peerOpts().onChannelMessage!(frame('CURS'));
    t.decrypts.shift()!.resolve({ tag: 'CURS', plainB64: '', ptsMs: 0 });
    for (let i = 0; i < 4; i++) await Promise.resolve();
    expect(t.store.getState().err).toBe('turn: 503');
    t.link.teardown();
  });

  it('decrypt calls that finish after teardown reach no feature and show no error', async () => {
    const t = await derived({ manualDecrypt: true });
    const reached: string[] = [];
    t.entries.provide({
      pushVideoFrame: () => void reached.push('video'),
      appendChatHistory: () => void reached.push('chat'),
      ensureFileTx: () => (reached.push('fileTx'), { handleResumeRecord: () => {} }) as never,
      driveNativeFileReceive: () => void reached.push('file'),
    });
    for (const tag of ['VIDE', 'CHAT', 'FILE', 'FILE']) t.peerOpts().onChannelMessage!(frame(tag));
    for (let i = 0; i < 8; i++) t.peerOpts().onChannelMessage!(frame('CURS'));
    t.link.teardown();
    const [v, c, resume, rec, ...fails] = t.decrypts;
    v.resolve({ tag: 'VIDE', plainB64: bytesToBase64(Uint8Array.of(1, 0xff, 0xd8, 0xff)), ptsMs: 1 });
    c.resolve({ tag: 'CHAT', plainB64: bytesToBase64(new TextEncoder().encode('{"text":"late","ts":1}')), ptsMs: 0 });
    resume.resolve({ tag: 'FILE', plainB64: bytesToBase64(Uint8Array.of(4, 0, 0)), ptsMs: 0 });
    rec.resolve({ tag: 'FILE', plainB64: bytesToBase64(Uint8Array.of(1, 0, 0)), ptsMs: 0 });
    for (const f of fails) f.reject('crypto: open failed');
    await ticks();
    expect(reached).toEqual([]);
    expect(t.store.getState().chatMessages).toEqual([]);
    expect(t.store.getState().err).toBeNull();
  });

  it('chat from the peer is listed (newest 50) and toasted while the chat panel is closed, at most once per 1.5 s', async () => {
    const t = await derived({ manualDecrypt: true });
    const toasts: string[] = [];
    t.entries.provide({ showToast: (x) => toasts.push(x) });
    const long = 'x'.repeat(70);
    const at = Date.now();
    const clock = vi.spyOn(Date, 'now').mockReturnValue(at);
    for (let i = 0; i < 51; i++) {
      // the last line comes after the toast gap
      if (i === 50) clock.mockReturnValue(at + 1_500);
      t.peerOpts().onChannelMessage!(frame('CHAT'));
      const text = i === 50 ? long : `m${i}`;
      t.decrypts.shift()!.resolve({ tag: 'CHAT', plainB64: bytesToBase64(new TextEncoder().encode(JSON.stringify({ text, ts: 0 }))), ptsMs: 0 });
      await ticks();
    }
    clock.mockRestore();
    const list = t.store.getState().chatMessages;
    expect(list).toHaveLength(50);
    expect(list[0].text).toBe('m1');
    expect(list[49].ts).toBeGreaterThan(0);
    expect(toasts).toEqual(['对端: m0', `对端: ${'x'.repeat(60)}...`]);
    t.link.teardown();
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlledRoomSession, type RoomDeps } from './controlledRoom';
import { controlledPageState, roomStateInput } from './pageState';
import { FakePeer, FakeSignaling, fakeWire, installFakeNative } from './testing/fakes';

const ROOM = 'room-abcdef123456';
const CONTROLLER_KEY = 'ab'.repeat(32);
const flush = () => vi.advanceTimersByTimeAsync(0);

function setUp(overrides: Parameters<typeof installFakeNative>[0] = {}, deps: Partial<RoomDeps> = {}) {
  const native = installFakeNative(overrides);
  const sigs: FakeSignaling[] = [];
  const peers: FakePeer[] = [];
  const fallback = vi.fn(async (_w: number, _h: number, _line: string, _n: number) => btoa('JPEG'));
  const s = new ControlledRoomSession(ROOM, () => 'tok', {
    createSignaling: (o) => {
      const f = new FakeSignaling(o);
      sigs.push(f);
      return f;
    },
    createPeerLink: (o) => {
      const f = new FakePeer(o);
      peers.push(f);
      return f;
    },
    getIceServers: async () => [],
    makeFallbackFrame: fallback,
    ...deps,
  });
  return { s, native, sigs, peers, fallback, sig: () => sigs[0], peer: () => peers[peers.length - 1] };
}

/** Started, joined, keyed with the controller's key and (optionally) with "ctrl" open. */
async function keyed(open = true, overrides: Parameters<typeof installFakeNative>[0] = {}) {
  const t = setUp(overrides);
  await t.s.start();
  t.sig().deliver({ kind: 'joined' });
  t.sig().deliver({ kind: 'pubkey', payload: { hex: CONTROLLER_KEY } });
  await flush();
  if (open) t.peer().open();
  return t;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  delete window.__telvanePeerHex;
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TELVANE_IPC__;
});

describe('set-up and the key exchange in the controlled role', () => {
  it('generates keys, sets the controlled role before signalling, and derives the controller key', async () => {
    const { s, native, sig, peer } = setUp();
    await s.start();
    const cmds = native.cmds();
    expect(cmds.indexOf('e2e_kex_generate')).toBeLessThan(cmds.indexOf('e2e_set_role'));
    expect(native.of('e2e_kex_generate')).toEqual([{ args: { roomId: ROOM } }]);
    expect(native.of('e2e_set_role')).toEqual([{ args: { sessionId: 'sid-1', role: 'controlled' } }]);
    expect(sig().connected).toBe(true);
    expect(peer().options.role).toBe('controlled');
    expect(s.view.get().nativeStatus?.platform).toBe('ios');

    sig().deliver({ kind: 'joined' });
    expect(sig().ofKind('pubkey')).toEqual([{ kind: 'pubkey', payload: { hex: '1'.repeat(64) } }]);
    expect(s.view.get().kexState).toBe('sent');

    // "0X", upper case and blanks after it are accepted; the same key again derives nothing more
    // (it only gets our key once more).
    sig().deliver({ kind: 'pubkey', payload: { hex: `0X ${CONTROLLER_KEY.toUpperCase()} ` } });
    await flush();
    sig().deliver({ kind: 'pubkey', payload: { hex: CONTROLLER_KEY } });
    await flush();
    expect(native.of('e2e_kex_derive')).toEqual([{ args: { sessionId: 'sid-1', peerPubkeyHex: CONTROLLER_KEY } }]);
    expect(s.view.get().kexState).toBe('done');
    expect(window.__telvanePeerHex).toBe(CONTROLLER_KEY);
    expect(sig().ofKind('pubkey')).toHaveLength(2);
  });

  it('ignores malformed controller keys with a log line', async () => {
    const { s, native, sig } = setUp();
    await s.start();
    for (const hex of ['a'.repeat(63), 'a'.repeat(65), `${'a'.repeat(63)}g`, '', 42]) {
      sig().deliver({ kind: 'pubkey', payload: { hex } });
    }
    await flush();
    expect(native.of('e2e_kex_derive')).toEqual([]);
    expect(s.view.get().log.some((l) => l.endsWith('忽略异常 pubkey len=63'))).toBe(true);
  });

  it('sends its own key first when the controller key comes first; after the exchange only a repeated key gets it again', async () => {
    const { s, sig, native } = setUp();
    await s.start();
    sig().deliver({ kind: 'peer-present' });
    expect(sig().ofKind('pubkey')).toHaveLength(1);
    sig().deliver({ kind: 'pubkey', payload: { hex: CONTROLLER_KEY } });
    await flush();
    expect(sig().ofKind('pubkey')).toHaveLength(1);
    // A controller back in the room with its session kept needs nothing; one that repeats its key
    // did not get ours.
    sig().deliver({ kind: 'peer-present' });
    expect(sig().ofKind('pubkey')).toHaveLength(1);
    sig().deliver({ kind: 'pubkey', payload: { hex: CONTROLLER_KEY } });
    await flush();
    expect(sig().ofKind('pubkey')).toHaveLength(2);
    expect(s.view.get().log[0]).toMatch(/pubkey resent \(late peer\)$/);
    expect(native.of('e2e_kex_derive')).toHaveLength(1);
  });

  it('accepts own-account requests at once, each with its own request id', async () => {
    const { s, sig } = setUp();
    await s.start();
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_1', controllerLabel: '用户 138****0000', sameAccount: true } });
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_2', sameAccount: true } });
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', sameAccount: true } });
    sig().deliver({ kind: 'confirm', payload: { phase: 'accept', requestId: 'cr_3', sameAccount: true } });
    await flush();
    expect(sig().ofKind('confirm')).toEqual([
      { kind: 'confirm', room: ROOM, payload: { phase: 'accept', requestId: 'cr_1', sameAccount: true } },
      { kind: 'confirm', room: ROOM, payload: { phase: 'accept', requestId: 'cr_2', sameAccount: true } },
    ]);
    expect(s.view.get().consent).toBeNull();
    expect(s.view.get().log.some((l) => l.endsWith('同账号一点即连 · 用户 138****0000'))).toBe(true);
  });

  it.each([
    ['says sameAccount false', { sameAccount: false }],
    ['says nothing of the account', {}],
    ['says "true" as text', { sameAccount: 'true' }],
  ])('a request that %s asks the user first and negotiates nothing before', async (_, extra) => {
    const { s, sig, peer } = setUp();
    await s.start();
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_x', controllerLabel: '用户 139****1111', ...extra } });
    // The controller's resends open no second prompt; an offer before the answer is not taken.
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_x', controllerLabel: '用户 139****1111', ...extra } });
    sig().deliver({ kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } });
    sig().deliver({ kind: 'candidate', payload: { candidate: 'c' } });
    sig().deliver({ kind: 'request-display-list', payload: {} });
    await flush();
    expect(s.view.get().consent).toEqual({ requestId: 'cr_x', label: '用户 139****1111' });
    expect(sig().ofKind('confirm')).toEqual([]);
    expect(sig().ofKind('display-list')).toEqual([]);
    expect(peer().handled).toEqual([]);

    s.answerConsent(true);
    expect(s.view.get().consent).toBeNull();
    expect(sig().ofKind('confirm')).toEqual([
      { kind: 'confirm', room: ROOM, payload: { phase: 'accept', requestId: 'cr_x', sameAccount: false } },
    ]);
    sig().deliver({ kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } });
    await flush();
    expect(peer().handled.map((m) => m.kind)).toEqual(['offer']);
  });

  it('a rejected request is answered with its reason, again for each resend, and negotiates nothing', async () => {
    const { s, sig, peer } = setUp();
    await s.start();
    const request = { kind: 'confirm', payload: { phase: 'request', requestId: 'cr_r', sameAccount: false } };
    sig().deliver(request);
    expect(s.view.get().consent).toEqual({ requestId: 'cr_r', label: '未知电脑' });
    s.answerConsent(false);
    sig().deliver(request);
    sig().deliver({ kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } });
    await flush();
    const reject = { kind: 'confirm', room: ROOM, payload: { phase: 'reject', requestId: 'cr_r', reason: 'user_reject' } };
    expect(sig().ofKind('confirm')).toEqual([reject, reject]);
    expect(s.view.get().consent).toBeNull();
    expect(peer().handled).toEqual([]);
  });

  it('a prompt nobody answers is rejected as timed out after 30 s', async () => {
    const { s, sig } = setUp();
    await s.start();
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_t', sameAccount: false } });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(sig().ofKind('confirm')).toEqual([]);
    expect(s.view.get().consent).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(sig().ofKind('confirm')).toEqual([
      { kind: 'confirm', room: ROOM, payload: { phase: 'reject', requestId: 'cr_t', reason: 'timeout' } },
    ]);
    expect(s.view.get().consent).toBeNull();
    // A late tap answers nothing.
    s.answerConsent(true);
    expect(sig().ofKind('confirm')).toHaveLength(1);
  });

  it('a controller that leaves while it is asked for takes its prompt with it', async () => {
    const { s, sig } = setUp();
    await s.start();
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_c', sameAccount: false } });
    expect(s.view.get().consent).not.toBeNull();
    sig().deliver({ kind: 'bye', payload: { reason: 'confirm_cancel' } });
    await flush();
    expect(s.view.get().consent).toBeNull();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sig().ofKind('confirm')).toEqual([]);
  });

  it('a newer request replaces an open prompt, whose request is rejected', async () => {
    const { s, sig } = setUp();
    await s.start();
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_a' } });
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_b', controllerLabel: 'B' } });
    expect(s.view.get().consent).toEqual({ requestId: 'cr_b', label: 'B' });
    s.answerConsent(true);
    expect(sig().ofKind('confirm').map((m) => m.payload)).toEqual([
      { phase: 'reject', requestId: 'cr_a', reason: 'superseded' },
      { phase: 'accept', requestId: 'cr_b', sameAccount: false },
    ]);
    // Leaving withdraws nothing more: no prompt is open.
    s.stop();
    expect(sig().ofKind('confirm')).toHaveLength(2);
  });

  it('hands negotiation to the peer link and answers display requests with the one display', async () => {
    const { s, sig, peer } = setUp();
    await s.start();
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_1', sameAccount: true } });
    const offer = { kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } };
    sig().deliver(offer);
    sig().deliver({ kind: 'candidate', payload: { candidate: 'c' } });
    sig().deliver({ kind: 'request-display-list', payload: {} });
    await flush();
    expect(peer().handled.map((m) => m.kind)).toEqual(['offer', 'candidate']);
    expect(sig().ofKind('display-list')[0].payload).toEqual({
      displays: [{ id: 0, name: 'Android', width: 720, height: 1280, primary: true, logicalWidth: 720, logicalHeight: 1280 }],
      current_id: 0,
      os: 'android',
      role: 'controlled',
    });
  });

  it('a set-up failure shows "init: " and the message', async () => {
    const { s, sigs } = setUp({ e2e_set_role: () => Promise.reject('crypto: role must be controller or controlled') });
    await s.start();
    expect(s.view.get().err).toBe('init: crypto: role must be controller or controlled');
    expect(sigs).toHaveLength(0);
  });

  it('a new controller key starts a fresh exchange on a fresh link', async () => {
    const { s, native, sig, peers } = await keyed();
    const other = 'cd'.repeat(32);
    sig().deliver({ kind: 'pubkey', payload: { hex: other } });
    await flush();
    expect(native.of('e2e_set_role').at(-1)).toEqual({ args: { sessionId: 'sid-2', role: 'controlled' } });
    expect(sig().ofKind('pubkey').at(-1)).toEqual({ kind: 'pubkey', payload: { hex: '2'.repeat(64) } });
    expect(native.of('e2e_kex_derive').at(-1)).toEqual({ args: { sessionId: 'sid-2', peerPubkeyHex: other } });
    expect(peers).toHaveLength(2);
    expect(peers[0].closed).toBe(true);
    expect(s.view.get()).toMatchObject({ kexState: 'done', chState: 'closed' });
    // The old link's callbacks change nothing any more.
    peers[0].open();
    expect(s.view.get().chState).toBe('closed');
  });

  it('an allow is for its session only: after a new controller key the next request is asked for again', async () => {
    const { s, sig, peers } = await keyed(false);
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_a', controllerLabel: 'A' } });
    s.answerConsent(true);
    sig().deliver({ kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } });
    await flush();
    expect(peers[0].handled.map((m) => m.kind)).toEqual(['offer']);
    // Past the renewal gap another key comes, then a request that is not the account's own.
    await vi.advanceTimersByTimeAsync(10_000);
    sig().deliver({ kind: 'pubkey', payload: { hex: 'cd'.repeat(32) } });
    await flush();
    expect(peers).toHaveLength(2);
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_b', controllerLabel: 'B' } });
    sig().deliver({ kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } });
    sig().deliver({ kind: 'candidate', payload: { candidate: 'c' } });
    sig().deliver({ kind: 'request-display-list', payload: {} });
    await flush();
    expect(s.view.get().consent).toEqual({ requestId: 'cr_b', label: 'B' });
    expect(peers[1].handled).toEqual([]);
    expect(sig().ofKind('display-list')).toEqual([]);
    s.answerConsent(true);
    sig().deliver({ kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } });
    await flush();
    expect(peers[1].handled.map((m) => m.kind)).toEqual(['offer']);
  });

  describe('an accept across a new controller key', () => {
    /** Keyed, a request the user allowed, then the controller's run restarted with a new key past the gap. */
    async function restarted() {
      const t = await keyed(false);
      const request = { kind: 'confirm', payload: { phase: 'request', requestId: 'cr_a', controllerLabel: 'A' } };
      t.sig().deliver(request);
      t.s.answerConsent(true);
      await vi.advanceTimersByTimeAsync(10_000);
      t.sig().deliver({ kind: 'pubkey', payload: { hex: 'cd'.repeat(32) } });
      await flush();
      expect(t.peers).toHaveLength(2);
      return { ...t, request };
    }
    const offer = { kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } };

    it('is carried: a controller that restarts its run with its accept kept makes its offer and is let in', async () => {
      const t = await restarted();
      const { s, sig, peers } = t;
      // As the controller's road has it: accepted, so no request, the offer once keyed.
      sig().deliver(offer);
      await flush();
      expect(peers[1].handled.map((m) => m.kind)).toEqual(['offer']);
      // Its request sent again gets the kept answer, without a prompt.
      const { request } = t;
      sig().deliver(request);
      expect(s.view.get().consent).toBeNull();
      expect(sig().ofKind('confirm').at(-1)?.payload).toEqual({ phase: 'accept', requestId: 'cr_a', sameAccount: false });
    });

    it('is not carried past a bye: the same request afterwards is asked for again', async () => {
      const { s, sig, peers, peer, request } = await restarted();
      sig().deliver({ kind: 'bye', payload: { reason: 'back' } });
      await flush();
      expect(peers).toHaveLength(3);
      sig().deliver(offer);
      await flush();
      expect(peer().handled).toEqual([]);
      sig().deliver(request);
      expect(s.view.get().consent).toEqual({ requestId: 'cr_a', label: 'A' });
    });

    it('is not carried past a reject, nor past a new request the user is asked about', async () => {
      const { s, sig, peers } = await restarted();
      sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_b', controllerLabel: 'B' } });
      sig().deliver(offer);
      await flush();
      expect(peers[1].handled).toEqual([]);
      s.answerConsent(false);
      sig().deliver(offer);
      await flush();
      expect(peers[1].handled).toEqual([]);
    });
  });

  it('a bye while a fresh exchange waits for its key pair: the link it leaves is closed by the one that replaces it', async () => {
    let release: (v: unknown) => void = () => {};
    let generated = 0;
    const t = setUp({
      e2e_kex_generate: () => {
        generated++;
        if (generated === 1) return { sessionId: 'sid-1', localPubkeyHex: '1'.repeat(64) };
        return new Promise((r) => (release = r));
      },
    });
    await t.s.start();
    t.sig().deliver({ kind: 'pubkey', payload: { hex: CONTROLLER_KEY } });
    await flush();
    t.sig().deliver({ kind: 'pubkey', payload: { hex: 'cd'.repeat(32) } });
    await flush();
    t.sig().deliver({ kind: 'bye', payload: { reason: 'back' } });
    await flush();
    release({ sessionId: 'sid-2', localPubkeyHex: '2'.repeat(64) });
    await flush();
    const open = t.peers.filter((p) => !p.closed);
    expect(open).toHaveLength(1);
    expect(open[0]).toBe(t.peers.at(-1));
  });

  it.each([
    ['its own socket joining again', { kind: 'joined' }],
    ['the controller present again', { kind: 'peer-present' }],
  ])('a fresh exchange gives the controller only its new key, also after %s while the key pair is made', async (_n, meanwhile) => {
    let release: (v: unknown) => void = () => {};
    let generated = 0;
    const t = setUp({
      e2e_kex_generate: () => {
        generated++;
        if (generated === 1) return { sessionId: 'sid-1', localPubkeyHex: '1'.repeat(64) };
        return new Promise((r) => (release = r));
      },
    });
    await t.s.start();
    t.sig().deliver({ kind: 'joined' });
    t.sig().deliver({ kind: 'pubkey', payload: { hex: CONTROLLER_KEY } });
    await flush();
    const before = t.sig().ofKind('pubkey').length;
    t.sig().deliver({ kind: 'pubkey', payload: { hex: 'cd'.repeat(32) } });
    await flush();
    t.sig().deliver(meanwhile);
    await flush();
    release({ sessionId: 'sid-2', localPubkeyHex: '2'.repeat(64) });
    await flush();
    expect(t.sig().ofKind('pubkey').slice(before).map((m) => (m.payload as { hex: string }).hex)).toEqual(['2'.repeat(64)]);
  });

  it('each new link, after a new controller key or a bye, takes TURN credentials fetched again', async () => {
    let fetches = 0;
    const t = setUp({}, { getIceServers: async () => [{ urls: 'turn:127.0.0.1:3478', username: `u${++fetches}`, credential: 'c' }] });
    await t.s.start();
    t.sig().deliver({ kind: 'pubkey', payload: { hex: CONTROLLER_KEY } });
    await flush();
    t.sig().deliver({ kind: 'pubkey', payload: { hex: 'cd'.repeat(32) } });
    await flush();
    t.sig().deliver({ kind: 'bye', payload: {} });
    await flush();
    const users = t.peers.map((p) => (p.options.iceServers as Array<{ username: string }>)[0].username);
    expect(users).toEqual(['u1', 'u2', 'u3']);
    expect(t.peers.filter((p) => !p.closed)).toEqual([t.peers[2]]);
  });

  it('a controller that restarts twice within 10 s gets its newest key followed when the gap ends', async () => {
    const { native, sig } = await keyed();
    await vi.advanceTimersByTimeAsync(10_000);
    sig().deliver({ kind: 'pubkey', payload: { hex: 'cd'.repeat(32) } });
    await flush();
    await vi.advanceTimersByTimeAsync(3_000);
    sig().deliver({ kind: 'pubkey', payload: { hex: 'ef'.repeat(32) } });
    await flush();
    expect(native.of('e2e_kex_generate')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(7_000);
    expect(native.of('e2e_kex_generate')).toHaveLength(3);
    expect(native.of('e2e_kex_derive').at(-1)).toEqual({ args: { sessionId: 'sid-3', peerPubkeyHex: 'ef'.repeat(32) } });
    expect(sig().ofKind('pubkey').at(-1)).toEqual({ kind: 'pubkey', payload: { hex: '3'.repeat(64) } });
  });

  it('the prompt shows the controller\'s label with its format and control characters made harmless', async () => {
    const { s, sig } = setUp();
    await s.start();
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_l', controllerLabel: '用户\u202e1389\u200b\u0007' } });
    expect(s.view.get().consent?.label).toBe('用户\ufffd1389\ufffd\ufffd');
    expect(s.view.get().log[0]).toContain('用户\ufffd1389');
  });

  it('a room member alternating two keys gets one fresh exchange per 10 s', async () => {
    const { native, sig, peers } = await keyed();
    const other = 'cd'.repeat(32);
    const generated = () => native.of('e2e_kex_generate').length;
    const offer = async (hex: string) => {
      sig().deliver({ kind: 'pubkey', payload: { hex } });
      await flush();
    };
    await offer(other);
    expect(generated()).toBe(2);
    for (let i = 0; i < 6; i++) {
      await vi.advanceTimersByTimeAsync(1_500);
      await offer(i % 2 ? other : CONTROLLER_KEY);
    }
    expect(generated()).toBe(2);
    expect(peers).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1_000);
    await offer(CONTROLLER_KEY);
    expect(generated()).toBe(3);
    expect(native.of('e2e_kex_derive').at(-1)).toEqual({ args: { sessionId: 'sid-3', peerPubkeyHex: CONTROLLER_KEY } });
    await offer(other);
    expect(generated()).toBe(3);
  });
});

describe('INPT frames', () => {
  it('without a bridge are counted and logged, and performed nowhere', async () => {
    const { s, native, peer } = await keyed();
    const seen = native.calls.length;
    const move = '{"MouseMove":{"x":100,"y":200}}';
    for (const e of [move, '{"MouseDown":{"button":"Left"}}', '{"MouseUp":{"button":"Left"}}', '{"KeyDownCode":{"code":"KeyP"}}']) {
      peer().receive(fakeWire('INPT', e));
    }
    await flush();
    expect(s.view.get().inputEvents).toBe(4);
    // Nothing but the decrypts reaches the native side.
    expect(new Set(native.calls.slice(seen).map((c) => c.cmd))).toEqual(new Set(['e2e_decrypt_wire']));
    // Keys and text are logged by kind and length only.
    const logged = s.view.get().log.filter((l) => l.includes(' INPT '));
    expect(logged.some((l) => l.endsWith(`INPT ${move}`))).toBe(true);
    expect(logged.some((l) => l.endsWith('INPT KeyDownCode len=31'))).toBe(true);
  });

  it('with a bridge become its gestures, mapped in arrival order whatever order the decrypts finish in', async () => {
    const queued: string[] = [];
    window.TelvaneControlled = { enqueueGesture: (g: unknown) => queued.push(String(g)) > 0 };
    try {
      const { native, peer } = await keyed();
      peer().receive(fakeWire('INPT', '{"MouseMove":{"x":4,"y":6}}', 30)); // finishes decrypting last
      for (const e of ['{"MouseDown":{"button":"Right"}}', '{"MouseUp":{"button":"Right"}}']) peer().receive(fakeWire('INPT', e));
      await vi.advanceTimersByTimeAsync(40);
      expect(queued.map((g) => JSON.parse(g))).toEqual([
        { kind: 'tap', x: 4, y: 6, x2: 0, y2: 0, durationMs: 550, keyCode: -1, streamSpace: true },
      ]);
      expect(native.of('controlled_inject_tap')).toEqual([]);
    } finally {
      delete window.TelvaneControlled;
    }
  });

  it('drops other tags, failed decrypts, short messages and anything before the key', async () => {
    const t = setUp();
    await t.s.start();
    t.peer().receive(fakeWire('INPT', '{"MouseMove":{"x":1,"y":1}}'));
    t.sig().deliver({ kind: 'pubkey', payload: { hex: CONTROLLER_KEY } });
    await flush();
    t.peer().receive(fakeWire('CHAT', '{"text":"hi","ts":1}'));
    t.peer().receive(fakeWire('BAD!', ''));
    t.peer().receive(new Uint8Array(23));
    await flush();
    expect(t.native.of('e2e_decrypt_wire')).toHaveLength(2);
    expect(t.s.view.get().inputEvents).toBe(0);
  });
});

describe('pumps, status and leaving', () => {
  it('without the bridge sends a status picture every fifth tick, records its metadata and reports statistics', async () => {
    const { s, native, peer, sig, fallback } = await keyed();
    await vi.advanceTimersByTimeAsync(33 * 10);
    expect(fallback.mock.calls.map((c) => c[3])).toEqual([5, 10]);
    expect(fallback.mock.calls[0].slice(0, 3)).toEqual([720, 1280, 'room room-abcde · 待录屏授权(模拟器可点重新授权录屏)']);
    expect(native.of('e2e_encrypt_video')[0]).toEqual({ args: { sessionId: 'sid-1', jpegB64: btoa('JPEG'), keyframe: false } });
    expect(peer().media).toHaveLength(2);
    expect(native.of('controlled_push_frame_meta')[0]).toMatchObject({ width: 720, height: 1280, format: 'JPEG-fallback' });
    expect(s.view.get()).toMatchObject({ framesSent: 2, fallbackFrames: 2, captureFrames: 0, frameSource: 'fallback' });
    expect(native.of('e2e_encrypt_audio')).toEqual([]);

    peer().refuse = true;
    await vi.advanceTimersByTimeAsync(2000 - 330);
    expect(s.view.get().framesSent).toBe(2);
    const [stats] = sig().ofKind('stream-stats');
    expect(stats.payload).toEqual({ fps: 1, codec: 'jpeg', width: 0, height: 0, capture: false, source: 'fallback' });
  });

  it('refreshes the native status every 1.5 s', async () => {
    const { s, native } = await keyed(false);
    const before = native.of('controlled_get_status').length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(native.of('controlled_get_status').length).toBe(before + 2);
    expect(s.view.get().nativeStatus?.platformSupported).toBe(false);
  });

  it('leaving stops the timers, sends bye and closes the link and the socket', async () => {
    const { s, native, sig, peer } = await keyed();
    await vi.advanceTimersByTimeAsync(200);
    s.stop();
    expect(sig().sent.at(-1)).toEqual({ kind: 'bye', payload: {} });
    expect(sig().closed).toBe(true);
    expect(peer().closed).toBe(true);
    const calls = native.calls.length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(native.calls.length).toBe(calls);
  });

  it('the computer ending the session is no fault: the link goes quietly and the next controller asks again', async () => {
    const { s, sig, peer, peers } = await keyed();
    const first = peer();
    await vi.advanceTimersByTimeAsync(200);
    const sentFrames = first.media.length;
    sig().deliver({ kind: 'bye', payload: { reason: 'back' } });
    await flush();
    // The old link's channels close with errors as the computer's side goes: none is shown.
    first.options.onError?.('media-channel', new Error('User-Initiated Abort, reason=Close called'));
    first.options.onError?.('ctrl-channel', new Error('User-Initiated Abort, reason=Close called'));
    first.options.onChannelClose?.();
    expect(first.closed).toBe(true);
    expect(s.view.get()).toMatchObject({ ended: true, err: null, chState: 'closed' });
    expect(controlledPageState(roomStateInput(s.view.get()))).toBe('ended');
    await vi.advanceTimersByTimeAsync(500);
    expect(first.media.length).toBe(sentFrames);
    // A fresh link waits; it negotiates only once a new request is accepted.
    expect(peers).toHaveLength(2);
    sig().deliver({ kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } });
    await flush();
    expect(peer().handled).toEqual([]);
    sig().deliver({ kind: 'confirm', payload: { phase: 'request', requestId: 'cr_next', sameAccount: true } });
    sig().deliver({ kind: 'offer', payload: { type: 'offer', sdp: 'v=0' } });
    await flush();
    expect(peer().handled.map((m) => m.kind)).toEqual(['offer']);
    peer().open();
    expect(s.view.get()).toMatchObject({ ended: false, chState: 'open' });
  });

  it('leaving during set-up leaves nothing behind', async () => {
    let release: (v: unknown) => void = () => {};
    const t = setUp({ e2e_kex_generate: () => new Promise((r) => (release = r)) });
    const started = t.s.start();
    await flush();
    t.s.stop();
    release({ sessionId: 'sid-x', localPubkeyHex: 'f'.repeat(64) });
    await started;
    expect(t.sigs).toHaveLength(0);
    expect(t.native.of('e2e_set_role')).toEqual([]);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { ReceivePath, type Decrypted } from './receivePath';
import { SURFACE_DEPTH } from './pictureGate';
import { MAX_DECODES } from '../media/jpegPainter';
import type { SessionRefs } from './linkState';
import { EntryRegistry } from './sessionContext';
import type { SessionSetters } from './sessionStore';

const ref = <T,>(current: T) => ({ current });

function wire(tag: string): Uint8Array {
  const b = new Uint8Array(32);
  for (let i = 0; i < 4; i++) b[8 + i] = tag.charCodeAt(i);
  return b;
}

function setup(pref: 'primary' | 'secondary' | 'both') {
  const refs = {
    sessionIdRef: ref('sid'),
    kexDoneRef: ref(true),
    displayPrefRef: ref(pref),
    lastVideoAtRef: ref(0),
    audioEnabledRef: ref(true),
    audioRef: ref(null),
  } as unknown as SessionRefs;
  const entries = new EntryRegistry();
  const pushed: Array<[string, number]> = [];
  entries.provide({ pushVideoFrame: (target, plain) => void pushed.push([target, plain.length]) });
  let next: Decrypted = { tag: '', plain: new Uint8Array(0), ptsMs: 0 };
  const path = new ReceivePath({
    refs,
    set: {} as SessionSetters,
    entries,
    decrypt: async () => next,
    now: () => 0,
  });
  const receive = async (tag: 'VIDE' | 'VID2', plain: Uint8Array) => {
    next = { tag, plain, ptsMs: 0 };
    path.receive(wire(tag));
    await new Promise((r) => setTimeout(r));
    expect(path.inFlight).toBe(0);
  };
  return { refs, pushed, receive };
}

describe('video plaintexts on the receive path', () => {
  it('routes by the display preference and stamps the last picture time', async () => {
    const cases: Array<['primary' | 'secondary' | 'both', 'VIDE' | 'VID2', string | null]> = [
      ['primary', 'VIDE', 'main'],
      ['primary', 'VID2', null],
      ['secondary', 'VIDE', null],
      ['secondary', 'VID2', 'main'],
      ['both', 'VIDE', 'main'],
      ['both', 'VID2', 'pip'],
    ];
    for (const [pref, tag, target] of cases) {
      const { refs, pushed, receive } = setup(pref);
      await receive(tag, new Uint8Array([1, 0xff, 0xd8, 0xff]));
      expect(pushed.map((p) => p[0]), `${pref} ${tag}`).toEqual(target ? [target] : []);
      expect(refs.lastVideoAtRef.current > 0, `${pref} ${tag}`).toBe(target !== null);
    }
  });

  it('a plaintext of 0 or 1 byte leaves the last picture time alone', async () => {
    const { refs, receive } = setup('both');
    await receive('VIDE', new Uint8Array([1]));
    await receive('VID2', new Uint8Array(0));
    expect(refs.lastVideoAtRef.current).toBe(0);
  });
});

describe('chat messages on the receive path', () => {
  it('adds a peer message with its toast, and ignores one without a text', async () => {
    const refs = { sessionIdRef: ref('sid'), kexDoneRef: ref(true), displayPrefRef: ref('primary') } as unknown as SessionRefs;
    const entries = new EntryRegistry();
    const toasts: string[] = [];
    const history: unknown[] = [];
    entries.provide({ showToast: (t) => void toasts.push(t), appendChatHistory: (e) => void history.push(e) });
    let list: unknown[] = [];
    const set = { setErr: () => {}, setChatMessages: (u: (l: unknown[]) => unknown[]) => (list = u(list)) } as unknown as SessionSetters;
    let next: Decrypted = { tag: 'CHAT', plain: new Uint8Array(0), ptsMs: 0 };
    const path = new ReceivePath({ refs, set, entries, decrypt: async () => next, now: () => 0 });
    const chat = async (value: unknown) => {
      next = { tag: 'CHAT', plain: new TextEncoder().encode(JSON.stringify(value)), ptsMs: 0 };
      path.receive(wire('CHAT'));
      await new Promise((r) => setTimeout(r));
    };
    await chat({ text: 'hi', ts: 5 });
    await chat({ ts: 6 });
    await chat({ text: 7 });
    expect(list).toEqual([{ from: 'peer', text: 'hi', ts: 5 }]);
    expect(history).toEqual(list);
    expect(toasts).toEqual(['对端: hi']);
  });
});

describe('a flood of peer chat lines', () => {
  it('lists every line but toasts at most one per 1.5 s', async () => {
    const refs = { sessionIdRef: ref('sid'), kexDoneRef: ref(true), displayPrefRef: ref('primary') } as unknown as SessionRefs;
    const entries = new EntryRegistry();
    const toasts: string[] = [];
    let listed = 0;
    entries.provide({ showToast: (t) => void toasts.push(t), appendChatHistory: () => void listed++ });
    let now = 10_000;
    const set = { setErr: () => {}, setChatMessages: () => {} } as unknown as SessionSetters;
    const path = new ReceivePath({
      refs,
      set,
      entries,
      decrypt: async () => ({ tag: 'CHAT', plain: new TextEncoder().encode(JSON.stringify({ text: `at ${now}`, ts: 1 })), ptsMs: 0 }),
      now: () => now,
    });
    for (let i = 0; i < 200; i++) {
      path.receive(wire('CHAT'), 0, 'ctrl');
      await new Promise((r) => setTimeout(r));
      now += 10;
    }
    expect(listed).toBe(200);
    expect(toasts).toEqual(['对端: at 10000', '对端: at 11500']);
  });
});

describe('peer chat toasts', () => {
  function chatPath() {
    const refs = { sessionIdRef: ref('sid'), kexDoneRef: ref(true), displayPrefRef: ref('primary') } as unknown as SessionRefs;
    const entries = new EntryRegistry();
    const toasts: string[] = [];
    entries.provide({ showToast: (t) => void toasts.push(t), appendChatHistory: () => {} });
    let text = '';
    let panelOpen = false;
    const set = { setErr: () => {}, setChatMessages: () => {} } as unknown as SessionSetters;
    const path = new ReceivePath({
      refs,
      set,
      entries,
      decrypt: async () => ({ tag: 'CHAT', plain: new TextEncoder().encode(JSON.stringify({ text, ts: 1 })), ptsMs: 0 }),
      now: () => Date.now(),
      chatOpen: () => panelOpen,
    });
    const line = async (t: string, afterMs: number) => {
      await vi.advanceTimersByTimeAsync(afterMs);
      text = t;
      path.receive(wire('CHAT'), 0, 'ctrl');
      await vi.advanceTimersByTimeAsync(0);
    };
    return { path, toasts, line, openPanel: () => (panelOpen = true) };
  }

  it.each([
    ['the newest line of a burst is toasted when the gap ends', false, ['对端: hi', '对端: third']],
    ['not once the panel was opened meanwhile', true, ['对端: hi']],
  ])('%s', async (_n, opened, expected) => {
    vi.useFakeTimers();
    try {
      const t = chatPath();
      await t.line('hi', 0);
      await t.line('second', 400);
      await t.line('third', 400);
      if (opened) t.openPanel();
      expect(t.toasts).toEqual(['对端: hi']);
      await vi.advanceTimersByTimeAsync(700);
      expect(t.toasts).toEqual(expected);
      await vi.advanceTimersByTimeAsync(5_000);
      expect(t.toasts).toEqual(expected);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a toast still waiting when the run ends is not shown', async () => {
    vi.useFakeTimers();
    try {
      const t = chatPath();
      await t.line('hi', 0);
      await t.line('later', 100);
      t.path.stop();
      await vi.advanceTimersByTimeAsync(5_000);
      expect(t.toasts).toEqual(['对端: hi']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('sound on the receive path', () => {
  it('hands AUDO plaintexts to the player only while audio is enabled', async () => {
    const refs = {
      sessionIdRef: ref('sid'),
      kexDoneRef: ref(true),
      displayPrefRef: ref('both'),
      audioEnabledRef: ref(true),
      audioRef: ref({ pushPcm: (b: Uint8Array) => void pushed.push(b.length) }),
    } as unknown as SessionRefs & { audioEnabledRef: { current: boolean } };
    const pushed: number[] = [];
    let hasAudio = false;
    const set = { setErr: () => {}, setHasAudio: (v: boolean) => void (hasAudio = v) } as unknown as SessionSetters;
    let next: Decrypted = { tag: 'AUDO', plain: new Uint8Array(0), ptsMs: 0 };
    const path = new ReceivePath({ refs, set, entries: new EntryRegistry(), decrypt: async () => next, now: () => 0 });
    const audo = async (plain: Uint8Array) => {
      next = { tag: 'AUDO', plain, ptsMs: 0 };
      path.receive(wire('AUDO'));
      await new Promise((r) => setTimeout(r));
    };
    refs.audioEnabledRef.current = false;
    await audo(new Uint8Array(1920));
    expect([pushed, hasAudio]).toEqual([[], false]);
    refs.audioEnabledRef.current = true;
    await audo(new Uint8Array(1920));
    await audo(new Uint8Array(77));
    expect([pushed, hasAudio]).toEqual([[1920, 77], true]);
  });
});

describe('a surface that falls behind', () => {
  function rig(pref: 'primary' | 'both' = 'primary') {
    const refs = {
      sessionIdRef: ref('sid'),
      kexDoneRef: ref(true),
      displayPrefRef: ref(pref),
      lastVideoAtRef: ref(0),
    } as unknown as SessionRefs;
    const entries = new EntryRegistry();
    const pushed: Array<{ n: number; done: () => void }> = [];
    let skipped = 0;
    entries.provide({
      pushVideoFrame: (_t, plain, _pts, done) => void pushed.push({ n: plain[3], done: done ?? (() => {}) }),
      pictureSkipped: () => void skipped++,
    });
    const decrypts: number[] = [];
    let plain = (n: number): Uint8Array => Uint8Array.of(1, 0xff, 0xd8, n);
    const path = new ReceivePath({
      refs,
      set: { setErr: () => {} } as unknown as SessionSetters,
      entries,
      decrypt: async (wire) => {
        decrypts.push(wire[31]);
        return { tag: 'VIDE', plain: plain(wire[31]), ptsMs: 0 };
      },
      now: () => 0,
    });
    const send = async (n: number, tag = 'VIDE', seq = n) => {
      const w = wire(tag);
      w[31] = n;
      w[7] = seq; // the sequence value it was sealed with
      path.receive(w);
      await new Promise((r) => setTimeout(r));
    };
    return { path, pushed, decrypts, send, skipped: () => skipped, setPlain: (f: (n: number) => Uint8Array) => (plain = f) };
  }

  it('JPEG pictures that would only wait are replaced before they are opened, and counted as dropped', async () => {
    const r = rig();
    await r.send(1); // the surface is known to be JPEG from here on
    r.pushed[0].done();
    const full = Array.from({ length: SURFACE_DEPTH }, (_, i) => i + 2);
    const last = SURFACE_DEPTH + 6;
    for (let n = 2; n <= last; n++) await r.send(n);
    // The surface is full, the newest waits; the ones in between were never opened.
    expect(r.decrypts).toEqual([1, ...full]);
    expect(r.pushed.map((p) => p.n)).toEqual([1, ...full]);
    r.pushed[1].done();
    await new Promise((s) => setTimeout(s));
    expect(r.decrypts).toEqual([1, ...full, last]);
    expect(r.pushed.map((p) => p.n)).toEqual([1, ...full, last]);
    // The newest is a JPEG picture: the four it replaced are let go, counted as dropped.
    expect([r.path.skipped, r.skipped()]).toEqual([4, 4]);
  });

  it('the first H.264 frames after JPEG pictures are all opened, in order, though they waited', async () => {
    const r = rig();
    await r.send(1);
    r.pushed[0].done();
    const full = SURFACE_DEPTH + 1;
    for (let n = 2; n <= full; n++) await r.send(n); // the surface is full of JPEG pictures
    // The stream turns to H.264 (a key frame, then deltas) while the JPEG pictures are in the sink.
    const key = full + 1;
    r.setPlain((n) => (n >= key ? Uint8Array.of(n === key ? 1 : 0, 0, 0, n) : Uint8Array.of(1, 0xff, 0xd8, n)));
    for (let n = key; n <= key + 3; n++) await r.send(n);
    expect(r.decrypts).toEqual(Array.from({ length: full }, (_, i) => i + 1));
    r.pushed[1].done();
    await new Promise((s) => setTimeout(s));
    const all = Array.from({ length: key + 3 }, (_, i) => i + 1);
    expect(r.pushed.map((p) => p.n)).toEqual(all);
    expect(r.path.skipped).toBe(0);
    await r.send(key + 4); // H.264 from here on: nothing waits
    expect(r.pushed.map((p) => p.n)).toEqual([...all, key + 4]);
  });

  it('H.264 frames are all opened, and pictures the preference drops are not opened at all', async () => {
    const r = rig();
    r.setPlain((n) => Uint8Array.of(1, 0, 0, 0, 1, n));
    for (let n = 1; n <= 8; n++) await r.send(n);
    expect(r.decrypts).toHaveLength(8);
    expect(r.path.skipped).toBe(0);
    await r.send(9, 'VID2'); // "primary": the second display's pictures are dropped
    expect(r.decrypts).toHaveLength(8);
  });

  it('after a missing H.264 frame, delta frames wait for the next key frame', async () => {
    const r = rig();
    const keys = new Set([1, 6, 9]);
    r.setPlain((n) => Uint8Array.of(keys.has(n) ? 1 : 0, 0, 0, n));
    // 3 is lost on the way, 8 comes again; each frame's sequence value is its number.
    for (const n of [1, 2, 4, 5, 6, 7, 8, 8, 9, 10]) await r.send(n);
    expect(r.pushed.map((p) => p.n)).toEqual([1, 2, 6, 7, 8, 9, 10]);
  });
});

describe('the H.264 chain of two displays, whichever way the peer numbers them', () => {
  /** Both displays as H.264 ("both": main and picture-in-picture); a frame's byte 31 names it. */
  function rig() {
    const refs = { sessionIdRef: ref('sid'), kexDoneRef: ref(true), displayPrefRef: ref('both'), lastVideoAtRef: ref(0) } as unknown as SessionRefs;
    const entries = new EntryRegistry();
    const pushed: string[] = [];
    const keys = new Set<number>();
    entries.provide({ pushVideoFrame: (target, plain, _pts, done) => (pushed.push(`${target}${plain[3]}`), done?.()) });
    const path = new ReceivePath({
      refs,
      set: { setErr: () => {} } as unknown as SessionSetters,
      entries,
      decrypt: async (w) => ({ tag: String.fromCharCode(...w.subarray(8, 12)), plain: Uint8Array.of(keys.has(w[31]) ? 1 : 0, 0, 0, w[31]), ptsMs: 0 }),
      now: () => 0,
    });
    const send = async (tag: 'VIDE' | 'VID2', n: number, seq: number, key = false) => {
      if (key) keys.add(n);
      const w = wire(tag);
      w[31] = n;
      w[7] = seq;
      path.receive(w);
      await new Promise((r) => setTimeout(r));
    };
    return { pushed, send };
  }

  it.each([
    ['one counter for both', (i: number, tag: string) => 2 * i + (tag === 'VID2' ? 1 : 0)],
    ['a counter for each', (i: number) => i],
  ])('%s: every delta is shown', async (_n, seq) => {
    const r = rig();
    for (let i = 0; i < 12; i++) {
      await r.send('VIDE', 100 + i, seq(i, 'VIDE'), i === 0);
      await r.send('VID2', i, seq(i, 'VID2'), i === 0);
    }
    expect(r.pushed.filter((p) => p.startsWith('main'))).toHaveLength(12);
    expect(r.pushed.filter((p) => p.startsWith('pip'))).toHaveLength(12);
  });

  it('one counter for both: after a missing value each display waits for its next key frame', async () => {
    const r = rig();
    for (let i = 0; i < 12; i++) {
      if (i === 8) continue; // the value 16 (a main picture) is lost
      await r.send('VIDE', 100 + i, 2 * i, i === 0 || i === 10);
      await r.send('VID2', i, 2 * i + 1, i === 0);
    }
    expect(r.pushed.filter((p) => p.startsWith('main'))).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 10, 11].map((i) => `main${100 + i}`));
  });
});

describe('records in the order they came on their channel', () => {
  // Each decrypt call waits until the test settles it; a frame's byte 31 names it.
  function rig({ sinkLetsGo = true } = {}) {
    const refs = {
      sessionIdRef: ref('sid'),
      kexDoneRef: ref(true),
      displayPrefRef: ref('primary'),
      lastVideoAtRef: ref(0),
      audioEnabledRef: ref(true),
      audioRef: ref({ pushPcm: (b: Uint8Array) => void got.push(`AUDO${b[0]}`) }),
    } as unknown as SessionRefs;
    const got: string[] = [];
    const plains: Uint8Array[] = [];
    const entries = new EntryRegistry();
    entries.provide({
      driveNativeFileReceive: (rec) => void got.push(`FILE${rec[1]}`),
      onSshOutput: (data) => void got.push(`SSHD${data}`),
      onRemoteCursor: (plain) => void got.push(`CURS${plain[0]}`),
      pushVideoFrame: (_t, plain, _pts, done) => {
        got.push(`VIDE${plain[3]}`);
        plains.push(plain);
        if (sinkLetsGo) done?.();
      },
    });
    const calls = new Map<number, { tag: string; ok: () => void; fail: () => void }>();
    const plainOf = (tag: string, n: number): Uint8Array =>
      tag === 'SSHD'
        ? new TextEncoder().encode(JSON.stringify({ data: String(n) }))
        : tag === 'FILE'
          ? Uint8Array.of(2, n)
          : tag === 'VIDE'
            ? Uint8Array.of(1, 0xff, 0xd8, n)
            : Uint8Array.of(n);
    const path = new ReceivePath({
      refs,
      set: { setErr: () => {}, setHasAudio: () => {} } as unknown as SessionSetters,
      entries,
      decrypt: (w) =>
        new Promise<Decrypted>((resolve, reject) => {
          const tag = String.fromCharCode(...w.subarray(8, 12));
          calls.set(w[31], {
            tag,
            ok: () => resolve({ tag, plain: plainOf(tag, w[31]), ptsMs: 0 }),
            fail: () => reject(new Error('crypto: decrypt failed')),
          });
        }),
      now: () => 0,
    });
    const arrive = (tag: string, n: number, channel: string) => {
      const w = wire(tag);
      w[31] = n;
      w[7] = n;
      path.receive(w, 0, channel);
    };
    const flush = () => new Promise((r) => setTimeout(r));
    const settle = async (order: number[], failing: number[] = []) => {
      for (const n of order) (failing.includes(n) ? calls.get(n)!.fail : calls.get(n)!.ok)();
      await flush();
    };
    return { path, got, plains, arrive, settle, flush };
  }

  it('answers that come back out of order are put back in order; a failed one holds nothing', async () => {
    const cases: Array<{ name: string; order: number[]; failing: number[]; want: string[] }> = [
      { name: 'last first', order: [5, 4, 3, 2, 1], failing: [], want: ['FILE1', 'FILE2', 'SSHD3', 'FILE4', 'FILE5'] },
      { name: 'done before the chunks', order: [5, 1, 3, 2, 4], failing: [], want: ['FILE1', 'FILE2', 'SSHD3', 'FILE4', 'FILE5'] },
      { name: 'a failure in the middle', order: [5, 4, 1, 2, 3], failing: [3], want: ['FILE1', 'FILE2', 'FILE4', 'FILE5'] },
      { name: 'the failure last', order: [1, 2, 4, 5, 3], failing: [3], want: ['FILE1', 'FILE2', 'FILE4', 'FILE5'] },
    ];
    for (const c of cases) {
      const r = rig();
      ['FILE', 'FILE', 'SSHD', 'FILE', 'FILE'].forEach((tag, i) => r.arrive(tag, i + 1, 'ctrl'));
      await r.settle(c.order, c.failing);
      expect(r.got, c.name).toEqual(c.want);
      expect(r.path.inFlight, c.name).toBe(0);
    }
  });

  it('nothing is handed on before the records that came before it on its channel', async () => {
    const r = rig();
    r.arrive('FILE', 1, 'ctrl');
    r.arrive('FILE', 2, 'ctrl');
    await r.settle([2]);
    expect(r.got).toEqual([]);
    await r.settle([1]);
    expect(r.got).toEqual(['FILE1', 'FILE2']);
  });

  it('the next picture is opened while the sink decodes the ones before, and all reach it whole, in order', async () => {
    const decoding = Array.from({ length: MAX_DECODES }, (_, i) => i + 1);
    for (const order of [decoding, [...decoding].reverse()]) {
      const r = rig({ sinkLetsGo: false });
      for (const n of decoding) r.arrive('VIDE', n, 'media');
      await r.settle(order); // answers in any order reach the sink in arrival order
      // The sink decodes as many as it takes and has let go of none: the next one is opened all
      // the same, and the one after it waits, still sealed.
      const next = MAX_DECODES + 1;
      r.arrive('VIDE', next, 'media');
      expect(r.path.inFlight, String(order)).toBe(1);
      r.arrive('VIDE', next + 1, 'media');
      expect(r.path.inFlight, String(order)).toBe(1);
      await r.settle([next]);
      expect(r.got, String(order)).toEqual([...decoding, next].map((n) => `VIDE${n}`));
      expect(r.plains.map((p) => [p[1], p[2], p.length]), String(order)).toEqual(r.got.map(() => [0xff, 0xd8, 4]));
    }
  });

  it('a channel does not wait for another, and pictures do not wait for records', async () => {
    const r = rig();
    r.arrive('FILE', 1, 'ctrl');
    r.arrive('CURS', 2, 'media');
    r.arrive('AUDO', 3, 'media');
    r.arrive('VIDE', 4, 'media');
    await r.settle([4]);
    expect(r.got).toEqual(['VIDE4']);
    await r.settle([3, 2]);
    expect(r.got).toEqual(['VIDE4', 'CURS2', 'AUDO3']);
    await r.settle([1]);
    expect(r.got).toEqual(['VIDE4', 'CURS2', 'AUDO3', 'FILE1']);
  });
});

import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../shared/base64';
import { MAX_JPEG_BACKLOG, ReceivePath, type Decrypted } from './receivePath';
import { EntryRegistry, type SessionRefs } from './sessionContext';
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
  let next: Decrypted = { tag: '', plainB64: '', ptsMs: 0 };
  const path = new ReceivePath({
    refs,
    set: {} as SessionSetters,
    entries,
    decrypt: async () => next,
    now: () => 0,
  });
  const receive = async (tag: 'VIDE' | 'VID2', plain: Uint8Array) => {
    next = { tag, plainB64: bytesToBase64(plain), ptsMs: 0 };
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
    let next: Decrypted = { tag: 'CHAT', plainB64: '', ptsMs: 0 };
    const path = new ReceivePath({ refs, set, entries, decrypt: async () => next, now: () => 0 });
    const chat = async (value: unknown) => {
      next = { tag: 'CHAT', plainB64: bytesToBase64(new TextEncoder().encode(JSON.stringify(value))), ptsMs: 0 };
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
    let next: Decrypted = { tag: 'AUDO', plainB64: '', ptsMs: 0 };
    const path = new ReceivePath({ refs, set, entries: new EntryRegistry(), decrypt: async () => next, now: () => 0 });
    const audo = async (plain: Uint8Array) => {
      next = { tag: 'AUDO', plainB64: bytesToBase64(plain), ptsMs: 0 };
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
  function held(firstPlain: Uint8Array) {
    const refs = {
      sessionIdRef: ref('sid'),
      kexDoneRef: ref(true),
      displayPrefRef: ref('primary'),
      lastVideoAtRef: ref(0),
    } as unknown as SessionRefs;
    const entries = new EntryRegistry();
    const pushed: number[] = [];
    entries.provide({ pushVideoFrame: (_t, plain) => void pushed.push(plain.length) });
    const pending: Array<() => void> = [];
    let calls = 0;
    const path = new ReceivePath({
      refs,
      set: { setErr: () => {} } as unknown as SessionSetters,
      entries,
      decrypt: () => {
        calls++;
        return new Promise<Decrypted>((r) => pending.push(() => r({ tag: 'VIDE', plainB64: bytesToBase64(firstPlain), ptsMs: 0 })));
      },
      now: () => 0,
    });
    const flush = () => new Promise((r) => setTimeout(r));
    return { path, pending, pushed, calls: () => calls, flush };
  }

  it.each([
    ['JPEG pictures are skipped beyond the backlog', new Uint8Array([1, 0xff, 0xd8, 0xff]), MAX_JPEG_BACKLOG],
    ['H.264 frames are all opened', new Uint8Array([1, 0, 0, 0, 1, 0x65]), 8],
  ])('%s', async (_name, plain, opened) => {
    const r = held(plain);
    r.path.receive(wire('VIDE'));
    r.pending.shift()!();
    await r.flush();
    expect(r.pushed).toHaveLength(1);
    for (let i = 0; i < 8; i++) r.path.receive(wire('VIDE'));
    expect(r.calls() - 1).toBe(opened);
    expect(r.path.skipped).toBe(8 - opened);
    // caught up: the next picture is opened again
    while (r.pending.length) r.pending.shift()!();
    await r.flush();
    r.path.receive(wire('VIDE'));
    expect(r.calls() - 1).toBe(opened + 1);
  });
});

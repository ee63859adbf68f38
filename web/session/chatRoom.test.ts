import { describe, expect, it, vi } from 'vitest';
import { bytesToBase64 } from '../shared/base64';
import { CHAT_ROOM_MAX_LINES, ChatRoom, NOT_READY_TEXT, type ChatRoomDeps } from './chatRoom';
import type { PeerLinkOptions } from './peerLink';
import type { SignalingOptions, SignalMessage } from './signalingClient';

const flush = async () => {
  for (let i = 0; i < 8; i++) await Promise.resolve();
};

/** Wire bytes 10 and up open as the line `m<byte>`, after `gates` lets them (13 fails to open). */
function room(token: string | null = 'tok', peerText = 'yo', gates: Map<number, Promise<void>> = new Map()) {
  /** `refuse`: "ctrl" refuses what is sent (it closed). */
  const link = { refuse: false };
  const sent: SignalMessage[] = [];
  const frames: Uint8Array[] = [];
  const calls: string[] = [];
  let sig: SignalingOptions | null = null;
  let peer: PeerLinkOptions | null = null;
  const startOffer = vi.fn(async () => {});
  const deps: ChatRoomDeps = {
    async invoke<T>(cmd: string, payload: Record<string, unknown>) {
      calls.push(cmd);
      if (cmd === 'e2e_kex_generate') return { sessionId: 's1', localPubkeyHex: 'cd'.repeat(32) } as T;
      if (cmd === 'e2e_kex_derive') return null as T;
      if (cmd === 'e2e_encrypt_chat') return bytesToBase64(Uint8Array.of(1, 2, 3)) as T;
      if (cmd === 'e2e_decrypt_wire') {
        const raw = (payload.args as { wireB64: string | Uint8Array }).wireB64;
        const first = typeof raw === 'string' ? -1 : raw[0];
        if (first >= 10) {
          await gates.get(first);
          if (first === 13) throw new Error('crypto: open failed');
          const line = bytesToBase64(new TextEncoder().encode(JSON.stringify({ text: `m${first}`, ts: 7 })));
          return { tag: 'CHAT', plainB64: line, ptsMs: first } as T;
        }
        const text = JSON.stringify({ text: peerText, ts: 7 });
        const wire = (payload.args as { wireB64: string | Uint8Array }).wireB64;
        const chat = typeof wire === 'string' ? wire === 'AQ==' : wire.length === 1 && wire[0] === 1;
        return { tag: chat ? 'CHAT' : 'VIDE', plainB64: bytesToBase64(new TextEncoder().encode(text)), ptsMs: 9 } as T;
      }
      throw new Error(cmd);
    },
    getIceServers: async () => {
      throw new Error('TURN credentials timeout');
    },
    makeSignaling: (o) => ((sig = o), { connect: () => {}, send: (m: SignalMessage) => sent.push(m), close: () => {} }),
    makePeer: (o) => ((peer = o), { startOffer, handleSignaling: async () => {}, close: () => {}, signalingState: 'stable', send: (b: Uint8Array) => !link.refuse && (frames.push(b), true) }),
    now: () => 1000,
  };
  const nav = vi.fn();
  const r = new ChatRoom('room-9', () => token, deps, () => {}, nav);
  return { r, sent, frames, calls, startOffer, nav, link, sig: () => sig!, peer: () => peer! };
}

describe('ChatRoom', () => {
  it('without a token goes to the sign-in page', async () => {
    const t = room(null);
    await t.r.start();
    expect(t.nav).toHaveBeenCalledWith('/login', { replace: true });
  });

  it('joins, derives once for two copies of the key, offers, and sends and shows chat', async () => {
    const t = room();
    await t.r.start();
    expect(t.r.state.err).toBe('turn: TURN credentials timeout');
    expect(await t.r.send('too early')).toBe(false);
    expect(t.r.state.err).toBe(NOT_READY_TEXT);
    t.sig().onMessage({ kind: 'joined' });
    t.sig().onMessage({ kind: 'pubkey', payload: { hex: 'ab'.repeat(32) } });
    t.sig().onMessage({ kind: 'pubkey', payload: { hex: 'ab'.repeat(32) } });
    await flush();
    expect(t.sent.filter((m) => m.kind === 'pubkey')).toHaveLength(1);
    expect(t.calls.filter((c) => c === 'e2e_kex_derive')).toHaveLength(1);
    expect(t.startOffer).toHaveBeenCalledTimes(1);
    t.peer().onChannelOpen!();
    expect(await t.r.send('  hi  ')).toBe(true);
    expect(t.frames).toEqual([Uint8Array.of(1, 2, 3)]);
    t.peer().onChannelMessage!(Uint8Array.of(1));
    t.peer().onChannelMessage!(Uint8Array.of(2));
    await flush();
    const shown = t.r.state.messages.map((m) => [m.from, m.text]);
    expect(shown).toEqual([
      ['system', 'DataChannel 已打开'],
      ['me', 'hi'],
      ['peer', 'yo'],
    ]);
    expect(t.r.state.messages[2].id).toMatch(/^peer-9-[0-9a-z]{4}$/);
    t.r.close();
  });

  it('a second send while the first is being sealed sends nothing; the next one goes out', async () => {
    const t = room();
    await t.r.start();
    t.sig().onMessage({ kind: 'joined' });
    t.sig().onMessage({ kind: 'pubkey', payload: { hex: 'ab'.repeat(32) } });
    await flush();
    t.peer().onChannelOpen!();
    expect(await Promise.all([t.r.send('hi'), t.r.send('hi')])).toEqual([true, false]);
    expect(t.frames).toHaveLength(1);
    expect(t.calls.filter((c) => c === 'e2e_encrypt_chat')).toHaveLength(1);
    expect(await t.r.send('again')).toBe(true);
    expect(t.r.state.messages.filter((m) => m.from === 'me').map((m) => m.text)).toEqual(['hi', 'again']);
    t.r.close();
  });

  it('a line whose seal ends after "ctrl" closed is not shown as sent, and the input keeps it', async () => {
    const t = room();
    await t.r.start();
    t.sig().onMessage({ kind: 'joined' });
    t.sig().onMessage({ kind: 'pubkey', payload: { hex: 'ab'.repeat(32) } });
    await flush();
    t.peer().onChannelOpen!();
    t.link.refuse = true;
    expect(await t.r.send('lost')).toBe(false);
    expect(t.r.state.messages.filter((m) => m.from === 'me')).toEqual([]);
    expect(t.r.state.err).toBe(NOT_READY_TEXT);
    t.r.close();
  });

  it('keeps the newest lines of a peer that sends without end', async () => {
    const t = room();
    await t.r.start();
    t.sig().onMessage({ kind: 'joined' });
    t.sig().onMessage({ kind: 'pubkey', payload: { hex: 'ab'.repeat(32) } });
    await flush();
    for (let i = 0; i < CHAT_ROOM_MAX_LINES + 20; i++) t.peer().onChannelMessage!(Uint8Array.of(1));
    for (let i = 0; i < 4; i++) await flush();
    expect(t.r.state.messages).toHaveLength(CHAT_ROOM_MAX_LINES);
    expect(t.r.state.messages.at(-1)).toMatchObject({ from: 'peer', text: 'yo' });
    t.r.close();
  });

  it('cuts a peer line over the send limit to it', async () => {
    const t = room('tok', '汉'.repeat(5000));
    await t.r.start();
    t.sig().onMessage({ kind: 'joined' });
    t.sig().onMessage({ kind: 'pubkey', payload: { hex: 'ab'.repeat(32) } });
    await flush();
    t.peer().onChannelMessage!(Uint8Array.of(1));
    await flush();
    expect(t.r.state.messages.at(-1)).toMatchObject({ from: 'peer', text: '汉'.repeat(2730) });
    t.r.close();
  });

  it('lists peer lines in the order they came, whatever order they are opened in; a failed one holds none', async () => {
    let release!: () => void;
    const t = room('tok', 'yo', new Map([[10, new Promise<void>((r) => (release = r))]]));
    await t.r.start();
    t.sig().onMessage({ kind: 'joined' });
    t.sig().onMessage({ kind: 'pubkey', payload: { hex: 'ab'.repeat(32) } });
    await flush();
    for (const b of [10, 11, 13, 12]) t.peer().onChannelMessage!(Uint8Array.of(b));
    await flush();
    const peerLines = () => t.r.state.messages.filter((m) => m.from === 'peer').map((m) => m.text);
    expect(peerLines()).toEqual([]);
    release();
    await flush();
    expect(peerLines()).toEqual(['m10', 'm11', 'm12']);
    t.r.close();
  });
});

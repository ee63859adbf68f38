import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MAX_PENDING, PING_TEXT, SignalingClient, type SignalStatus } from './signalingClient';

class FakeSocket {
  static all: FakeSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  send(text: string) {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(text);
  }
  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.();
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  drop() {
    this.onerror?.();
    this.readyState = 3;
    this.onclose?.();
  }
  receive(data: unknown) {
    this.onmessage?.({ data });
  }
}

const last = () => FakeSocket.all[FakeSocket.all.length - 1];

function client(token: string | null | (() => string | null) = 'tok en/1') {
  const statuses: SignalStatus[] = [];
  const messages: unknown[] = [];
  const c = new SignalingClient({
    token,
    room: 'r1',
    wsBase: 'ws://127.0.0.1:8080',
    onStatus: (s) => statuses.push(s),
    onMessage: (m) => messages.push(m),
  });
  return { c, statuses, messages };
}

beforeEach(() => {
  FakeSocket.all = [];
  vi.useFakeTimers();
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('SignalingClient', () => {
  it('joins first, then flushes what was sent before the open in order, keeping own rooms', () => {
    const { c, statuses } = client();
    c.connect();
    expect(last().url).toBe('ws://127.0.0.1:8080/ws/signaling?token=tok%20en%2F1');
    c.send({ kind: 'pubkey', payload: { hex: 'ab' } });
    c.send({ kind: 'confirm', room: 'other', payload: {} });
    last().open();
    expect(last().sent.map((t) => JSON.parse(t))).toEqual([
      { kind: 'join', room: 'r1' },
      { kind: 'pubkey', room: 'r1', payload: { hex: 'ab' } },
      { kind: 'confirm', room: 'other', payload: {} },
    ]);
    expect(statuses).toEqual(['connecting', 'joined']);
    c.send({ kind: 'offer' });
    expect(JSON.parse(last().sent[3])).toEqual({ kind: 'offer', room: 'r1' });
  });

  it('a reconnect uses the token in force then, read from its source', () => {
    let token = 'at_1';
    const { c } = client(() => token);
    c.connect();
    last().open();
    token = 'at_2';
    last().drop();
    vi.advanceTimersByTime(1_000);
    expect(FakeSocket.all.map((s) => s.url.split('token=')[1])).toEqual(['at_1', 'at_2']);
  });

  it('without a token goes straight to closed and opens nothing', () => {
    const { c, statuses } = client('');
    c.connect();
    vi.advanceTimersByTime(60_000);
    expect(statuses).toEqual(['connecting', 'closed']);
    expect(FakeSocket.all).toHaveLength(0);
  });

  it('reports joined-ack and kicked and hands every parsed message on; drops unparsable frames', () => {
    const { c, statuses, messages } = client();
    c.connect();
    last().open();
    last().receive('{"kind":"joined","room":"r1"}');
    last().receive('not json');
    last().receive('{"kind":"kicked"}');
    expect(statuses).toEqual(['connecting', 'joined', 'joined-ack', 'kicked']);
    expect(messages).toEqual([{ kind: 'joined', room: 'r1' }, { kind: 'kicked' }]);
  });

  it('reconnects after 1, 2, 4, 8, 16, 16, 16, 16 s, then closes; an open resets the series', () => {
    const { c, statuses } = client();
    c.connect();
    const delays: number[] = [];
    for (let i = 0; i < 8; i++) {
      const before = FakeSocket.all.length;
      last().drop();
      let waited = 0;
      while (FakeSocket.all.length === before) {
        vi.advanceTimersByTime(1_000);
        waited += 1_000;
      }
      delays.push(waited);
    }
    expect(delays).toEqual([1, 2, 4, 8, 16, 16, 16, 16].map((s) => s * 1_000));
    last().drop();
    expect(statuses[statuses.length - 1]).toBe('closed');
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.all).toHaveLength(9);

    const again = client();
    again.c.connect();
    last().drop();
    vi.advanceTimersByTime(1_000);
    last().drop();
    vi.advanceTimersByTime(2_000);
    last().open();
    last().drop();
    const n = FakeSocket.all.length;
    vi.advanceTimersByTime(999);
    expect(FakeSocket.all).toHaveLength(n);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.all).toHaveLength(n + 1);
  });

  it('close during a pending reconnect cancels it and reports nothing more; close when open reports closed', () => {
    const a = client();
    a.c.connect();
    last().drop();
    const seen = a.statuses.length;
    a.c.close();
    vi.advanceTimersByTime(60_000);
    expect(a.statuses.length).toBe(seen);
    expect(FakeSocket.all).toHaveLength(1);

    const b = client();
    b.c.connect();
    last().open();
    b.c.close();
    expect(b.statuses[b.statuses.length - 1]).toBe('closed');
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.all).toHaveLength(2);
  });

  it('pings with exactly {"kind":"ping"} every 25 s while open, and not after a drop', () => {
    const { c } = client();
    c.connect();
    const ws = last();
    ws.open();
    vi.advanceTimersByTime(25_000 * 2);
    expect(ws.sent.slice(1)).toEqual([PING_TEXT, PING_TEXT]);
    ws.drop();
    vi.advanceTimersByTime(25_000);
    expect(ws.sent.filter((t) => t === PING_TEXT)).toHaveLength(2);
    c.close();
  });

  it('keeps at most MAX_PENDING messages for the next socket, the newest; once given up, none', () => {
    const { c, statuses } = client();
    c.connect();
    for (let i = 0; i < MAX_PENDING + 10; i++) c.send({ kind: 'offer', payload: i });
    expect(c.pendingCount).toBe(MAX_PENDING);
    last().open();
    const flushed = last().sent.slice(1).map((t) => (JSON.parse(t) as { payload: number }).payload);
    expect(flushed).toEqual(Array.from({ length: MAX_PENDING }, (_, i) => i + 10));
    // Every reconnect used up: the client has given up, and what is sent now is not kept.
    for (let i = 0; i <= 8; i++) {
      last().drop();
      vi.advanceTimersByTime(16_000);
    }
    expect([statuses.at(-1), c.closed]).toEqual(['closed', true]);
    for (let i = 0; i < 1_000; i++) c.send({ kind: 'offer' });
    expect(c.pendingCount).toBe(0);
    const { c: none } = client(null);
    none.connect();
    none.send({ kind: 'pubkey' });
    expect([none.closed, none.pendingCount]).toEqual([true, 0]);
  });
});

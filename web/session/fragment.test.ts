import { describe, expect, it } from 'vitest';
import {
  CTRL_LIMITS,
  FRAGMENT_HEADER_LEN,
  FRAGMENT_PIECE_SIZE,
  FragmentReassembler,
  MEDIA_LIMITS,
  splitMessage,
} from './fragment';

// Small deterministic generator so failures can be replayed from the seed.
function rng(seed: number) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 0x1_0000_0000;
  };
}

function bytes(n: number, r: () => number): Uint8Array {
  const b = new Uint8Array(n);
  let x = (r() * 0x1_0000_0000) >>> 0;
  for (let i = 0; i < n; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

function piece(id: number, index: number, count: number, body: Uint8Array): Uint8Array {
  const p = new Uint8Array(FRAGMENT_HEADER_LEN + body.length);
  p.set([0x54, 0x56, 0x46, 0x43]);
  const v = new DataView(p.buffer);
  v.setUint32(4, id);
  v.setUint16(8, index);
  v.setUint16(10, count);
  p.set(body, FRAGMENT_HEADER_LEN);
  return p;
}

function shuffle<T>(a: T[], r: () => number): T[] {
  const out = a.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(r() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

// Length and a cheap checksum: enough to tell messages apart without joining megabytes of text.
const digest = (m: Uint8Array): string => {
  let h = 2166136261;
  for (let i = 0; i < m.length; i++) h = Math.imul(h ^ m[i], 16777619);
  return `${m.length}:${h >>> 0}`;
};

const unlimited = { maxPartials: 1 << 20, maxBytes: 2 ** 40, maxAgeMs: 0, maxIdLag: 0 };

describe('split', () => {
  it('keeps 61,440 bytes whole and pieces 61,441 as 61,440 + 1 with count 2', () => {
    const r = rng(1);
    const whole = bytes(FRAGMENT_PIECE_SIZE, r);
    const [one] = splitMessage(whole, 7);
    expect(splitMessage(whole, 7)).toHaveLength(1);
    expect(digest(one)).toBe(digest(whole));
    expect(one.buffer.byteLength).toBe(FRAGMENT_PIECE_SIZE);

    const two = splitMessage(bytes(FRAGMENT_PIECE_SIZE + 1, r), 0xffff_fffe);
    expect(two.map((p) => p.byteLength)).toEqual([FRAGMENT_PIECE_SIZE + 12, 13]);
    for (const [i, p] of two.entries()) {
      const v = new DataView(p.buffer);
      expect(String.fromCharCode(...p.subarray(0, 4))).toBe('TVFC');
      expect([v.getUint32(4), v.getUint16(8), v.getUint16(10)]).toEqual([0xffff_fffe, i, 2]);
      expect(p.buffer.byteLength).toBe(p.byteLength);
    }
  });

  it('numbers messages from 1 and wraps after 4,294,967,295 to 0', () => {
    const f = new FragmentReassembler();
    expect(f.nextSendId()).toBe(1);
    (f as unknown as { nextId: number }).nextId = 0xffff_ffff;
    expect([f.nextSendId(), f.nextSendId()]).toEqual([0xffff_ffff, 0]);
  });
});

describe('join', () => {
  it('joins reordered, repeated and interleaved pieces of many messages (property)', () => {
    for (let seed = 1; seed <= 40; seed++) {
      const r = rng(seed);
      const f = new FragmentReassembler(unlimited);
      const messages = new Map<number, Uint8Array>();
      let wire: Uint8Array[] = [];
      for (let id = 1; id <= 6; id++) {
        const len = [0, 1, 500, FRAGMENT_PIECE_SIZE, FRAGMENT_PIECE_SIZE + 1, 3 * FRAGMENT_PIECE_SIZE + 17][
          Math.floor(r() * 6)
        ];
        const m = bytes(len, r);
        messages.set(id, m);
        const pieces = splitMessage(m, id);
        wire.push(...pieces);
        // a repeated piece now and then
        if (pieces.length > 1 && r() < 0.5) wire.push(pieces[Math.floor(r() * pieces.length)]);
      }
      wire = shuffle(wire, r);
      const got: Uint8Array[] = [];
      for (const p of wire) {
        const out = f.ingest(p);
        if (out) got.push(out);
      }
      // Every message comes out once (a repeat after completion starts a new partial, never a message).
      expect(got.map(digest).sort()).toEqual([...messages.values()].map(digest).sort());
    }
  });

  it('never delivers a message with a lost piece, and delivers the others', () => {
    for (let seed = 100; seed < 120; seed++) {
      const r = rng(seed);
      const f = new FragmentReassembler(unlimited);
      const a = bytes(2 * FRAGMENT_PIECE_SIZE + 5, r);
      const b = bytes(FRAGMENT_PIECE_SIZE + 9, r);
      const pa = splitMessage(a, 1);
      pa.splice(Math.floor(r() * pa.length), 1);
      const out = shuffle([...pa, ...splitMessage(b, 2)], r)
        .map((p) => f.ingest(p))
        .filter((m): m is Uint8Array => m !== null);
      expect(out.map(digest)).toEqual([digest(b)]);
      expect(f.partialCount).toBe(1);
    }
  });

  it('restarts a message whose count changes', () => {
    const f = new FragmentReassembler(unlimited);
    const x = new Uint8Array([1, 2]);
    const y = new Uint8Array([3]);
    expect(f.ingest(piece(5, 0, 3, x))).toBeNull();
    expect(f.ingest(piece(5, 1, 2, y))).toBeNull();
    expect(f.ingest(piece(5, 0, 2, x))).toEqual(new Uint8Array([1, 2, 3]));
    expect(f.counters.abandoned).toBe(1);
  });

  it('drops count 0 and index >= count, leaving other partial messages untouched', () => {
    const f = new FragmentReassembler(unlimited);
    expect(f.ingest(piece(9, 0, 2, Uint8Array.of(1)))).toBeNull();
    expect(f.ingest(piece(9, 0, 0, Uint8Array.of(7)))).toBeNull();
    expect(f.ingest(piece(9, 2, 2, Uint8Array.of(7)))).toBeNull();
    expect(f.ingest(piece(3, 0, 0, Uint8Array.of(7)))).toBeNull();
    expect(f.counters.malformed).toBe(3);
    expect(f.ingest(piece(9, 1, 2, Uint8Array.of(2)))).toEqual(Uint8Array.of(1, 2));
  });

  it('writes the pieces into one buffer sized from the first piece; other layouts are still joined', () => {
    const r = rng(21);
    const f = new FragmentReassembler(unlimited);
    const m = bytes(2 * FRAGMENT_PIECE_SIZE + 333, r);
    const [a, b, c] = splitMessage(m, 4);
    expect(f.ingest(b)).toBeNull();
    // Room for the whole message is taken at once, and nothing more while it fills.
    expect(f.partialBytes).toBe(3 * FRAGMENT_PIECE_SIZE);
    expect(f.ingest(c)).toBeNull();
    expect(f.partialBytes).toBe(3 * FRAGMENT_PIECE_SIZE);
    const out = f.ingest(a)!;
    expect(digest(out)).toBe(digest(m));
    // What is handed on is a buffer of exactly its own bytes, not a view into the larger one.
    expect([out.byteOffset, out.buffer.byteLength]).toEqual([0, m.length]);
    expect(f.partialBytes).toBe(0);

    // Another sender's piece size, and pieces of uneven length, join the same way.
    const body = (n: number, v: number) => new Uint8Array(n).fill(v);
    expect(f.ingest(piece(7, 0, 3, body(100, 1)))).toBeNull();
    expect(f.ingest(piece(7, 2, 3, body(30, 3)))).toBeNull();
    expect(f.ingest(piece(7, 1, 3, body(100, 2)))).toEqual(Uint8Array.from([...body(100, 1), ...body(100, 2), ...body(30, 3)]));
    expect(f.ingest(piece(8, 1, 3, body(100, 2)))).toBeNull();
    expect(f.ingest(piece(8, 0, 3, body(80, 1)))).toBeNull();
    expect(f.ingest(piece(8, 2, 3, body(120, 3)))).toEqual(Uint8Array.from([...body(80, 1), ...body(100, 2), ...body(120, 3)]));
    expect(f.partialBytes).toBe(0);
  });

  it('refuses a first piece whose message alone would exceed the byte bound, holding nothing', () => {
    const f = new FragmentReassembler({ ...MEDIA_LIMITS, maxBytes: 4 * FRAGMENT_PIECE_SIZE });
    expect(f.ingest(piece(1, 0, 5, new Uint8Array(FRAGMENT_PIECE_SIZE)))).toBeNull();
    expect([f.partialCount, f.partialBytes, f.counters.abandoned]).toEqual([0, 0, 1]);
  });

  it('passes short messages and messages without the magic through unchanged', () => {
    const f = new FragmentReassembler();
    const short = Uint8Array.of(0x54, 0x56, 0x46, 0x43, 0, 0, 0, 1, 0, 0, 0);
    const other = bytes(40, rng(3));
    expect(f.ingest(short)).toBe(short);
    expect(f.ingest(other)).toBe(other);
  });
});

describe('bounds', () => {
  it('media: forgets partial messages older than the age limit or too many ids behind', () => {
    let t = 0;
    const f = new FragmentReassembler(MEDIA_LIMITS, () => t);
    f.ingest(piece(10, 0, 2, Uint8Array.of(1)));
    t += MEDIA_LIMITS.maxAgeMs + 1;
    f.ingest(piece(11, 0, 2, Uint8Array.of(1)));
    expect(f.partialCount).toBe(1);
    expect(f.ingest(piece(10, 1, 2, Uint8Array.of(2)))).toBeNull();

    const g = new FragmentReassembler(MEDIA_LIMITS, () => 0);
    g.ingest(piece(1, 0, 2, Uint8Array.of(1)));
    g.ingest(piece(1 + MEDIA_LIMITS.maxIdLag + 1, 0, 2, Uint8Array.of(1)));
    expect(g.partialCount).toBe(1);
    // a late piece of an id far behind is not taken in
    expect(g.ingest(piece(1, 1, 2, Uint8Array.of(2)))).toBeNull();
    // ids wrap: 0xffffffff is just behind 3
    const h = new FragmentReassembler(MEDIA_LIMITS, () => 0);
    h.ingest(piece(0xffff_ffff, 0, 2, Uint8Array.of(1)));
    h.ingest(piece(3, 0, 2, Uint8Array.of(1)));
    expect(h.ingest(piece(0xffff_ffff, 1, 2, Uint8Array.of(2)))).toEqual(Uint8Array.of(1, 2));
  });

  it('both channels: a flood of never-finished messages stays within the count and byte bounds', () => {
    for (const limits of [CTRL_LIMITS, MEDIA_LIMITS]) {
      const f = new FragmentReassembler(limits, () => 0);
      const body = new Uint8Array(FRAGMENT_PIECE_SIZE);
      for (let id = 1; id <= 2000; id++) {
        // hostile: each message claims 65,535 pieces and never finishes; ids stay close together
        f.ingest(piece(id % 8 === 0 ? 1 : id, id % 300, 0xffff, body));
        expect(f.partialCount).toBeLessThanOrEqual(limits.maxPartials);
        expect(f.partialBytes).toBeLessThanOrEqual(limits.maxBytes);
      }
    }
  });

  it('still completes a large message after the bounds dropped older ones', () => {
    const f = new FragmentReassembler({ ...CTRL_LIMITS, maxPartials: 2 }, () => 0);
    for (let id = 100; id < 110; id++) f.ingest(piece(id, 0, 2, Uint8Array.of(0)));
    const m = bytes(5 * FRAGMENT_PIECE_SIZE, rng(9));
    let out: Uint8Array | null = null;
    for (const p of splitMessage(m, 500)) out = f.ingest(p);
    expect(out && digest(out)).toBe(digest(m));
  });
});

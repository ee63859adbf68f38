import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { describe, it } from 'node:test';
import { FragmentReassembler, HEADER_LEN, MAGIC, PIECE_SIZE, split } from '../src/fragment.ts';

function piece(id: number, index: number, count: number, body: Buffer): Buffer {
  const h = Buffer.alloc(HEADER_LEN);
  MAGIC.copy(h);
  h.writeUInt32BE(id, 4);
  h.writeUInt16BE(index, 8);
  h.writeUInt16BE(count, 10);
  return Buffer.concat([h, body]);
}

function shuffle<T>(a: T[], seed: number): T[] {
  const out = [...a];
  for (let i = out.length - 1; i > 0; i--) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const j = seed % (i + 1);
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

describe('splitting', () => {
  it('sends up to 61,440 bytes whole and splits beyond', () => {
    assert.deepEqual(split(Buffer.alloc(PIECE_SIZE, 1), 7).map((p) => p.length), [PIECE_SIZE]);
    const two = split(Buffer.alloc(PIECE_SIZE + 1, 1), 0xfffffffe);
    assert.deepEqual(two.map((p) => p.length), [PIECE_SIZE + HEADER_LEN, 1 + HEADER_LEN]);
    assert.deepEqual(two[0].subarray(0, HEADER_LEN), Buffer.from('54564643fffffffe00000002', 'hex'));
    assert.deepEqual(two[1].subarray(0, HEADER_LEN), Buffer.from('54564643fffffffe00010002', 'hex'));
  });

  it('keeps every piece at or below the data-channel limit', () => {
    const pieces = split(crypto.randomBytes(1_000_000), 1);
    assert.ok(pieces.every((p) => p.length <= PIECE_SIZE + HEADER_LEN && p.length <= 262_144));
    assert.equal(pieces.length, Math.ceil(1_000_000 / PIECE_SIZE));
  });

  it('refuses a message that needs more than 65,535 pieces', () => {
    // Only the length matters for the refusal, so a view that claims it stands in for 4 GB.
    const huge = { buffer: new ArrayBuffer(0), byteOffset: 0, byteLength: PIECE_SIZE * 65_535 + 1 } as unknown as Uint8Array;
    assert.throws(() => split(huge, 1), /more than 65535 pieces/);
    assert.equal(split(crypto.randomBytes(PIECE_SIZE * 3), 1).length, 3);
  });

  it('numbers messages from 1 and wraps after 2^32 - 1', () => {
    const r = new FragmentReassembler();
    assert.equal(r.nextSendId(), 1);
    (r as unknown as { nextId: number }).nextId = 0xffffffff;
    assert.equal(r.nextSendId(), 0xffffffff);
    assert.equal(r.nextSendId(), 0);
  });
});

describe('joining', () => {
  it('joins pieces that arrive shuffled, repeated and interleaved with other messages', () => {
    const r = new FragmentReassembler();
    const a = crypto.randomBytes(PIECE_SIZE * 3 + 17);
    const b = crypto.randomBytes(PIECE_SIZE * 2 + 1);
    const pa = split(a, 10);
    const pb = split(b, 11);
    const arrivals = shuffle([...pa, pa[1], ...pb, pb[0]], 42);
    const out: Buffer[] = [];
    for (const p of arrivals) {
      const m = r.ingest(p);
      if (m) out.push(m);
    }
    assert.equal(out.length, 2);
    assert.ok(out.some((m) => m.equals(a)) && out.some((m) => m.equals(b)));
  });

  it('a repeated piece replaces the earlier one', () => {
    const r = new FragmentReassembler();
    assert.equal(r.ingest(piece(5, 0, 2, Buffer.from('old'))), null);
    assert.equal(r.ingest(piece(5, 0, 2, Buffer.from('new'))), null);
    assert.deepEqual(r.ingest(piece(5, 1, 2, Buffer.from('!'))), Buffer.from('new!'));
  });

  it('a piece with another count restarts its message', () => {
    const r = new FragmentReassembler();
    r.ingest(piece(9, 0, 3, Buffer.from('a')));
    r.ingest(piece(9, 1, 3, Buffer.from('b')));
    assert.equal(r.ingest(piece(9, 1, 2, Buffer.from('y'))), null);
    assert.deepEqual(r.ingest(piece(9, 0, 2, Buffer.from('x'))), Buffer.from('xy'));
  });

  it('drops malformed pieces and leaves other partial messages alone', () => {
    const r = new FragmentReassembler();
    r.ingest(piece(1, 0, 2, Buffer.from('a')));
    assert.equal(r.ingest(piece(2, 0, 0, Buffer.from('z'))), null);
    assert.equal(r.ingest(piece(2, 2, 2, Buffer.from('z'))), null);
    assert.deepEqual(r.ingest(piece(1, 1, 2, Buffer.from('b'))), Buffer.from('ab'));
  });

  it('delivers short messages and messages without the magic as they are', () => {
    const r = new FragmentReassembler();
    for (const m of [Buffer.from('TVFC'), Buffer.from('TVFC1234567'), Buffer.from('XVFC' + '\0'.repeat(20)), Buffer.alloc(0)]) assert.deepEqual(r.ingest(m), m);
  });

  it('forgets partial messages that are too old or too many', () => {
    let t = 0;
    const r = new FragmentReassembler({ maxAgeMs: 1_000, maxPartials: 2 }, () => t);
    r.ingest(piece(1, 0, 2, Buffer.from('a')));
    t = 2_000;
    r.ingest(piece(2, 0, 2, Buffer.from('b')));
    assert.equal(r.pendingCount, 1);
    assert.equal(r.ingest(piece(1, 1, 2, Buffer.from('a'))), null, 'the expired message does not complete');
    r.ingest(piece(3, 0, 2, Buffer.from('c')));
    r.ingest(piece(4, 0, 2, Buffer.from('d')));
    assert.equal(r.pendingCount, 2);
    assert.deepEqual(r.ingest(piece(4, 1, 2, Buffer.from('!'))), Buffer.from('d!'));
  });
});

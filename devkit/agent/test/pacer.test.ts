import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PiecePacer } from '../src/pacer.ts';

class FakeChannel {
  readyState = 'open';
  bufferedAmount = 0;
  sent: { at: number; len: number; first: number }[] = [];
  fail = false;
  send(d: Uint8Array) {
    if (this.fail) throw new Error('closed under us');
    this.sent.push({ at: performance.now(), len: d.length, first: d[0] });
  }
}

const pieces = (tag: number, ...lens: number[]) => lens.map((n) => Buffer.alloc(n, tag));
const settle = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('media piece pacing', () => {
  it('pauses after large pieces only, and keeps the order of messages', async () => {
    const ch = new FakeChannel();
    const p = new PiecePacer(ch, 15, 262_144, () => undefined);
    p.enqueue(pieces(1, 61_452, 61_452, 100));
    p.enqueue(pieces(2, 500));
    assert.deepEqual(ch.sent.map((s) => s.first), [1], 'the first piece leaves at once');
    await settle(80);
    assert.deepEqual(ch.sent.map((s) => [s.first, s.len]), [[1, 61_452], [1, 61_452], [1, 100], [2, 500]]);
    assert.ok(ch.sent[1].at - ch.sent[0].at >= 12, 'a pause after a large piece');
    assert.ok(ch.sent[3].at - ch.sent[2].at < 10, 'no pause after a small one');
    assert.equal(p.queuedBytes, 0);
  });

  it('abandons the rest of a message when the channel is full or fails, and goes on with the next', async () => {
    const ch = new FakeChannel();
    const p = new PiecePacer(ch, 5, 1_000, () => undefined);
    p.enqueue(pieces(1, 40_000, 40_000, 40_000));
    ch.bufferedAmount = 5_000;
    p.enqueue(pieces(2, 10));
    await settle(30);
    assert.deepEqual(ch.sent.map((s) => s.first), [1], 'the rest of message 1 and message 2 wait for a full channel: both dropped');
    assert.equal(p.abandoned, 2);
    ch.bufferedAmount = 0;
    ch.fail = true;
    p.enqueue(pieces(3, 10, 10));
    ch.fail = false;
    p.enqueue(pieces(4, 10));
    await settle(10);
    assert.deepEqual(ch.sent.map((s) => s.first), [1, 4]);
    assert.equal(p.queuedBytes, 0);
  });

  it('sends back to back without a gap, and forgets everything when the channel closes', async () => {
    const ch = new FakeChannel();
    new PiecePacer(ch, 0, 262_144, () => undefined).enqueue(pieces(1, 61_452, 61_452));
    assert.equal(ch.sent.length, 2);
    const closed = new FakeChannel();
    const p = new PiecePacer(closed, 5, 262_144, () => undefined);
    p.enqueue(pieces(1, 61_452, 61_452));
    closed.readyState = 'closed';
    await settle(20);
    assert.equal(closed.sent.length, 1);
    assert.equal(p.queuedBytes, 0);
  });
});

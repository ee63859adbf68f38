import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PiecePacer } from '../src/pacer.ts';
import { SendBacklog } from '../src/backlog.ts';
import { AgentPeer, MEDIA_PIECE_HIGH_WATER } from '../src/peer.ts';
import { ManualTimers } from './manualTimers.ts';

class FakeChannel {
  readyState = 'open';
  bufferedAmount = 0;
  sent: { at: number; len: number; first: number }[] = [];
  fail = false;
  constructor(private timers: ManualTimers) {}
  send(d: Uint8Array) {
    if (this.fail) throw new Error('closed under us');
    this.sent.push({ at: this.timers.now(), len: d.length, first: d[0] });
  }
}

const pieces = (tag: number, ...lens: number[]) => lens.map((n) => Buffer.alloc(n, tag));

function setup(gapMs: number, highWater = 262_144) {
  const timers = new ManualTimers();
  const ch = new FakeChannel(timers);
  const p = new PiecePacer(ch, gapMs, highWater, () => undefined, timers);
  return { timers, ch, p };
}

describe('media piece pacing', () => {
  it('pauses after large pieces only, and keeps the order of messages', () => {
    const { timers, ch, p } = setup(15);
    p.enqueue(pieces(1, 61_452, 61_452, 100));
    p.enqueue(pieces(2, 500));
    assert.deepEqual(ch.sent.map((s) => s.first), [1], 'the first piece leaves at once');
    timers.advance(14);
    assert.equal(ch.sent.length, 1, 'still in the pause');
    timers.advance(100);
    assert.deepEqual(
      ch.sent.map((s) => [s.first, s.len, s.at]),
      [[1, 61_452, 0], [1, 61_452, 15], [1, 100, 30], [2, 500, 30]],
      'a pause after each large piece, none after a small one',
    );
    assert.equal(p.queuedBytes, 0);
    assert.equal(timers.waiting, 0, 'no timer once the queue is empty');
  });

  it('abandons the rest of a message when the channel is full or fails, and goes on with the next', () => {
    const { timers, ch, p } = setup(5, 1_000);
    p.enqueue(pieces(1, 40_000, 40_000, 40_000));
    ch.bufferedAmount = 5_000;
    p.enqueue(pieces(2, 10));
    timers.advance(5);
    assert.deepEqual(ch.sent.map((s) => s.first), [1], 'the rest of message 1 and message 2 wait for a full channel: both dropped');
    assert.equal(p.abandoned, 2);
    ch.bufferedAmount = 0;
    ch.fail = true;
    p.enqueue(pieces(3, 10, 10));
    ch.fail = false;
    p.enqueue(pieces(4, 10));
    assert.deepEqual(ch.sent.map((s) => s.first), [1, 4]);
    assert.equal(p.abandoned, 3);
    assert.equal(p.queuedBytes, 0);
  });

  it('sends back to back without a gap, and forgets everything when the channel closes', () => {
    const back = setup(0);
    back.p.enqueue(pieces(1, 61_452, 61_452));
    assert.equal(back.ch.sent.length, 2);
    const { timers, ch, p } = setup(5);
    p.enqueue(pieces(1, 61_452, 61_452));
    ch.readyState = 'closed';
    timers.advance(5);
    assert.equal(ch.sent.length, 1);
    assert.equal(p.queuedBytes, 0);
    p.clear();
    assert.equal(timers.waiting, 0);
  });
});

describe('the media channel of the peer', () => {
  // A bound "media" channel that records what is handed to it.
  function mediaPeer() {
    const sent: number[] = [];
    const dc = {
      label: 'media',
      ordered: false,
      readyState: 'open',
      bufferedAmount: 0,
      binaryType: 'blob',
      send(d: Uint8Array) {
        sent.push(d.length);
      },
    };
    const peer = new AgentPeer({ signal: () => undefined, onMessage: () => undefined, log: () => undefined });
    (peer as unknown as { bind(dc: unknown): void }).bind(dc);
    return { peer, dc, sent };
  }

  it('sends sound at once, ahead of a picture whose pieces wait, and while pictures are refused', () => {
    const { peer, dc, sent } = mediaPeer();
    assert.equal(peer.sendMedia(Buffer.alloc(150_000, 1)), true, 'a picture of three pieces is queued');
    assert.equal(sent.length, 1, 'its first piece left, the others wait for their pause');
    assert.equal(peer.sendMedia(Buffer.alloc(200, 2)), true, 'a sound frame');
    assert.equal(sent.length, 2, 'the sound frame left at once');
    assert.equal(sent[1], 200, 'whole, as a message of one piece goes');
    dc.bufferedAmount = 200_000;
    assert.equal(peer.sendMedia(Buffer.alloc(150_000, 3)), false, 'a picture behind a full backlog is refused');
    assert.equal(peer.sendMedia(Buffer.alloc(200, 4)), true, 'sound still goes out');
    dc.bufferedAmount = MEDIA_PIECE_HIGH_WATER + 1;
    assert.equal(peer.sendMedia(Buffer.alloc(200, 5)), false, 'a channel that holds its whole bound takes no sound either');
  });

  it('sends a small picture after the waiting pieces of an earlier one, and alone at once', () => {
    const { peer, sent } = mediaPeer();
    assert.equal(peer.sendMedia(Buffer.alloc(10_000, 1), { picture: true }), true);
    assert.equal(sent.length, 1, 'nothing waits: a small picture leaves at once');
    assert.equal(peer.sendMedia(Buffer.alloc(150_000, 2), { picture: true }), true, 'a key picture of three pieces');
    assert.equal(sent.length, 2, 'its first piece left, the others wait');
    assert.equal(peer.sendMedia(Buffer.alloc(10_000, 3), { picture: true }), true, 'the delta picture after it');
    assert.equal(sent.length, 2, "it waits behind the key picture's pieces");
    assert.equal(peer.sendMedia(Buffer.alloc(200, 4)), true, 'sound');
    assert.equal(sent.at(-1), 200, 'sound still goes ahead');
  });

  it('counts what the stack beneath the channel holds: a picture is refused behind it, and what it is handed is counted', async () => {
    const { peer, sent } = mediaPeer();
    let counters = { accepted: 0, wire: 0 };
    const backlog = new SendBacklog(async () => counters);
    (peer as unknown as { backlog: SendBacklog }).backlog = backlog;
    await backlog.update();
    assert.equal(peer.sendMedia(Buffer.alloc(40_000, 1)), true, 'one piece, sent at once');
    assert.equal(sent.length, 1);
    assert.equal(backlog.bytes, sent[0], 'its bytes count until a reading shows them sent');
    counters = { accepted: 2_000_000, wire: 300_000 }; // the stack took all, and most waits
    await backlog.update();
    assert.equal(peer.sendMedia(Buffer.alloc(150_000, 2)), false, 'a picture behind 1.7 MB in the stack is refused');
    assert.equal(peer.mediaBacklog().stack, 1_700_000);
    counters = { accepted: 2_000_000, wire: 2_100_000 };
    await backlog.update();
    assert.equal(peer.sendMedia(Buffer.alloc(150_000, 3)), true, 'once it went out, pictures go again');
  });
});

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { readSendCounters, SendBacklog, type SendCounters } from '../src/backlog.ts';
import { ManualTimers } from './manualTimers.ts';

/** A stack that takes what it is handed and sends `rate` bytes a reading, with `overhead` per byte on the wire. */
class FakeStack {
  accepted = 0;
  queued = 0;
  wire = 0;
  constructor(
    private rate: number,
    private overhead = 0.05,
  ) {}
  take(n: number) {
    this.accepted += n;
    this.queued += n;
  }
  read(): SendCounters {
    const out = Math.min(this.queued, this.rate);
    this.queued -= out;
    this.wire += Math.round(out * (1 + this.overhead));
    return { accepted: this.accepted, wire: this.wire };
  }
}

describe('what the stack beneath the channels holds', () => {
  it('follows a queue that builds on a slow link and drains, erring low', async () => {
    const stack = new FakeStack(50_000);
    const b = new SendBacklog(async () => stack.read());
    await b.update();
    for (let i = 0; i < 10; i++) {
      stack.take(160_000);
      b.handed(160_000);
      await b.update();
    }
    // 1.6 MB handed, 0.5 MB sent: 1.1 MB wait
    assert.ok(b.bytes <= stack.queued, `${b.bytes} is no more than the ${stack.queued} really held`);
    assert.ok(b.bytes > 0.9 * stack.queued, `${b.bytes} is close to ${stack.queued}`);
    while (stack.queued > 0) await b.update();
    await b.update();
    assert.equal(b.bytes, 0, 'nothing left once it drained');
  });

  it('counts what was handed since the last reading until a reading covers it', async () => {
    const stack = new FakeStack(0);
    let answer: (c: SendCounters) => void = () => {};
    const b = new SendBacklog(() => new Promise((r) => (answer = r)));
    b.handed(1_000);
    assert.equal(b.bytes, 1_000);
    const first = b.update();
    b.handed(500); // while the reading is out
    stack.take(1_000);
    answer(stack.read());
    await first;
    assert.equal(b.bytes, 500, 'the first reading is the baseline; the later bytes still count');
  });

  it('keeps what the stack held when a reading fails or has no counters, never growing, and reads on a timer', async () => {
    const timers = new ManualTimers();
    let reads = 0;
    let answer: () => Promise<SendCounters | null> = async () => ({ accepted: 0, wire: 0 });
    const b = new SendBacklog(
      () => {
        reads++;
        return answer();
      },
      10,
      timers,
    );
    const tick = async () => {
      timers.advance(10);
      await new Promise((r) => setImmediate(r));
    };
    b.start();
    await tick();
    answer = async () => ({ accepted: 5_000, wire: 1_000 });
    await tick();
    assert.equal(b.bytes, 4_000);
    answer = async () => {
      throw new Error('closed');
    };
    b.handed(300);
    await tick();
    assert.equal(b.bytes, 4_000, 'a failed reading keeps the figure; the handed bytes are let go');
    answer = async () => null;
    for (let i = 0; i < 5; i++) {
      b.handed(300);
      await tick();
    }
    assert.equal(b.bytes, 4_000, 'without counters the figure does not grow with what is handed');
    assert.equal(reads, 8);
    b.stop();
    timers.advance(100);
    await new Promise((r) => setImmediate(r));
    assert.equal(reads, 8, 'no reading after stop');
  });

  it('reads the channels and the transport from a statistics report', async () => {
    const rows = [
      { type: 'data-channel', bytesSent: 700 },
      { type: 'data-channel', bytesSent: 300 },
      { type: 'transport', bytesSent: 900 },
      { type: 'candidate-pair', bytesSent: 5_000 },
    ];
    const pc = (r: object[]) => ({ getStats: async () => ({ forEach: (f: (x: object) => void) => r.forEach(f) }) as unknown as RTCStatsReport });
    assert.deepEqual(await readSendCounters(pc(rows)), { accepted: 1_000, wire: 900 });
    assert.equal(await readSendCounters(pc(rows.slice(0, 2))), null, 'no transport: no figure');
  });
});

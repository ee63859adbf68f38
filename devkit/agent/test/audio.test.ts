// The agent's sound and second display: Opus and PCM loops, `AUDO` pacing, `VID2` pictures.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { FRAME_BYTES, oggPackets, pcmTone, renderOpusTone } from '../src/audio/opus.ts';
import { AudioStreamer } from '../src/audio/streamer.ts';
import { LoopCache } from '../src/video/encode.ts';
import { relayRooms } from './rooms.ts';
import { ManualTimers } from './manualTimers.ts';

/** Frame duration of an Opus packet's configuration (RFC 6716, 3.1). */
function opusFrameMs(toc: number): number {
  const config = toc >> 3;
  if (config < 12) return [10, 20, 40, 60][config % 4];
  if (config < 16) return [10, 20][config % 2];
  return [2.5, 5, 10, 20][config % 4];
}

function page(segments: number[], body: Buffer): Buffer {
  const head = Buffer.alloc(27);
  head.write('OggS', 0, 'latin1');
  head[26] = segments.length;
  return Buffer.concat([head, Buffer.from(segments), body]);
}

describe('audio loops', () => {
  it('reads Ogg packets, a packet spanning two pages included', () => {
    const a = Buffer.alloc(300, 1);
    const b = Buffer.alloc(10, 2);
    // a: 255 on the first page, 45 on the second; then b
    const data = Buffer.concat([page([255], a.subarray(0, 255)), page([45, 10], Buffer.concat([a.subarray(255), b]))]);
    assert.deepEqual(oggPackets(data), [a, b]);
    assert.throws(() => oggPackets(Buffer.from('not ogg at all, 27 bytes long')), /no Ogg page/);
  });

  it('renders 20 ms Opus packets and PCM frames of one frame each', async () => {
    const opus = await renderOpusTone(1);
    assert.ok(opus.length >= 50 && opus.length <= 52, `${opus.length} packets for 1 s`);
    assert.ok(opus.every((p) => p.length > 0 && p.length !== FRAME_BYTES));
    // every packet holds one 20 ms frame (TOC byte: configuration and frame count code)
    assert.ok(opus.every((p) => opusFrameMs(p[0]) === 20 && (p[0] & 3) === 0));
    const pcm = pcmTone(1);
    assert.equal(pcm.length, 50);
    assert.ok(pcm.every((f) => f.length === FRAME_BYTES));
  });
});

describe('audio pacing', () => {
  it('sends one frame every 20 ms of the clock, counts failed sends, and does not burst after a stall', async () => {
    const timers = new ManualTimers();
    const sent: number[] = [];
    let accept = true;
    const s = new AudioStreamer({ kind: 'pcm', send: () => (sent.push(timers.now()), accept), log: () => undefined, timers });
    s.start();
    await new Promise((r) => setImmediate(r)); // the frame loop is ready
    timers.advance(1_000);
    assert.deepEqual(sent, Array.from({ length: 51 }, (_, i) => i * 20));
    accept = false;
    timers.advance(40);
    assert.deepEqual([s.framesSent, s.framesDropped], [51, 2]);
    accept = true;
    // The event loop was blocked for 200 ms: at most two frames at once, then the beat again.
    timers.stall(200);
    const before = sent.length;
    timers.advance(0);
    assert.ok(sent.length - before <= 2, `${sent.length - before} frames at once after a stall`);
    const resumed = sent.at(-1)!;
    timers.advance(100);
    assert.deepEqual(sent.slice(-5), [20, 40, 60, 80, 100].map((d) => resumed + d));
    s.stop();
    assert.equal(timers.waiting, 0);
  });
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
/** Resolves once `done` holds; fails only after a bound no working run comes near. */
async function until(done: () => boolean, boundMs = 120_000): Promise<void> {
  const start = Date.now();
  while (!done()) {
    if (Date.now() - start > boundMs) throw new Error('condition never held');
    await sleep(20);
  }
}
const cache = new LoopCache(8);
const meet = relayRooms('audio-room', { cache, cursorIntervalMs: 0 }).meet;

describe('sound and the second display in a session', () => {
  it('sends Opus packets and VID2 pictures of the other display', async () => {
    const { agent, controller } = meet({ audio: 'opus', secondStream: true, pipActive: true });
    const first = await controller.received.waitFor((e) => e.tag === 'AUDO', 15_000);
    let audioSeen = 0;
    await controller.received.waitFor((e) => e.tag === 'AUDO' && ++audioSeen >= 10, 15_000, first.n);
    const audio = controller.received.since(first.n).filter((e) => e.tag === 'AUDO');
    assert.ok(audio.every((e) => e.plaintext.length !== FRAME_BYTES && e.channel === 'media'));
    const pic = await controller.received.waitFor((e) => e.tag === 'VID2', 15_000);
    assert.deepEqual([...pic.plaintext.subarray(1, 3)], [0xff, 0xd8]);
    assert.deepEqual(agent.state().secondStream && [agent.state().secondStream!.width, agent.state().secondStream!.height], [600, 480]);

    controller.send({ kind: 'request-display-list', payload: {} });
    const list = await controller.signals.waitFor((m) => m.kind === 'display-list');
    assert.equal((list.payload as { pip_active: boolean }).pip_active, true);
    assert.equal((list.payload as { pip_display_id: number }).pip_display_id, 2);

    const seen = controller.signals.count;
    controller.send({ kind: 'pip-stop', payload: {} });
    const stopped = await controller.signals.waitFor((m) => m.kind === 'display-list', 5_000, seen);
    assert.equal((stopped.payload as { pip_active: boolean }).pip_active, false);

    // After a switch to display 2, the second stream shows display 1.
    controller.send({ kind: 'display-select', payload: { id: 2, displayId: 2, display_id: 2, name: 'Side' } });
    // Waited for, not timed: a busy machine sends the same frames later.
    await until(() => agent.state().secondStream?.width === 640);
    assert.deepEqual([agent.state().secondStream!.width, agent.state().secondStream!.height], [640, 360]);
    await until(() => agent.state().audio!.framesSent > 40);
  });

  it('sends raw PCM frames when asked', async () => {
    const { controller } = meet({ audio: 'pcm', video: false });
    const f = await controller.received.waitFor((e) => e.tag === 'AUDO', 15_000);
    assert.equal(f.plaintext.length, FRAME_BYTES);
  });
});

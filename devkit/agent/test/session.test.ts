// Whole sessions over loopback: the agent and a wrtc controller meet through the in-test relay.
// Run inside a network namespace that has only lo (test/run.sh does).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fingerprint } from '../src/crypto/kex.ts';
import { LoopCache } from '../src/video/encode.ts';
import { opened, relayRooms } from './rooms.ts';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until(cond: () => boolean, what: string, timeoutMs = 10_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

const cache = new LoopCache(8);
const rooms = relayRooms('room', { cache, cursorIntervalMs: 50, statsIntervalMs: 300 });
const meet = rooms.meet;

describe('a session', () => {
  it('exchanges keys, takes consent, answers the offer, and carries frames both ways', async () => {
    const { agent, controller } = meet();
    await opened(controller);
    assert.equal(fingerprint(controller.key!), agent.crypto.describe().key, 'both ends hold the same key');
    const accept = controller.signals.since().find((m) => m.kind === 'confirm');
    assert.deepEqual(accept?.payload, { phase: 'accept', requestId: controller.requestId, sameAccount: false });

    // What the controller sends reaches the agent's record, opened and parsed.
    controller.sendFrame('INPT', Buffer.from('{"KeyDownCode":{"code":"KeyA"}}'));
    controller.sendFrame('CHAT', Buffer.from('{"text":"hi","ts":5}'));
    const input = await agent.frames.waitFor((e) => e.tag === 'INPT');
    assert.deepEqual(input.parsed, { kind: 'json', value: { KeyDownCode: { code: 'KeyA' } } });
    assert.equal(BigInt(input.seq) >> 63n, 1n);
    assert.equal(input.channel, 'ctrl');
    const chat = await agent.frames.waitFor((e) => e.tag === 'CHAT');
    assert.deepEqual(chat.parsed, { kind: 'json', value: { text: 'hi', ts: 5 } });

    // The page's opening tune asks for H.264; until promoted the agent sends JPEG at the cap.
    controller.send({ kind: 'webrtc-tune', payload: { frameRate: 30, codec: 'H264', maxWidth: 640, maxHeight: 360, jpeg_quality: 80 } });
    const jpeg = await controller.received.waitFor((e) => e.tag === 'VIDE' && e.plaintext[1] === 0xff && e.plaintext.length < 60_000, 15_000);
    assert.equal(jpeg.plaintext[0], 1);
    assert.equal(jpeg.plaintext.subarray(1, 3).toString('hex'), 'ffd8');
    // Each picture's header carries its send stamp, also in the agent's send log.
    const stamp = agent.sends.since().find((s) => s.ok && s.seq === (jpeg.seq & ((1n << 63n) - 1n)).toString());
    assert.equal(stamp?.headerMs, jpeg.header);
    assert.deepEqual([stamp?.codec, stamp?.width, stamp?.height], ['Jpeg', 640, 360]);

    const cursor = await controller.received.waitFor((e) => e.tag === 'CURS' && (e.plaintext[1] & 2) !== 0);
    assert.equal(cursor.plaintext[0], 1);
    assert.equal(cursor.plaintext.readUInt32LE(19), 16 * 16 * 4);

    controller.send({ kind: 'request-display-list', payload: {} });
    const list = await controller.signals.waitFor((m) => m.kind === 'display-list');
    const displays = (list.payload as { displays: { id: number; primary: boolean }[]; current_id: number }).displays;
    assert.deepEqual(displays.map((d) => [d.id, d.primary]), [[1, true], [2, false]]);
    const stats = await controller.signals.waitFor((m) => m.kind === 'stream-stats' && (m.payload as { framesSent: number }).framesSent > 0);
    assert.equal((stats.payload as { width: number }).width, 640);

    // Promotion switches to H.264 Annex B, starting at a key picture.
    const since = controller.received.count;
    controller.send({ kind: 'webrtc-tune', payload: { codec: 'H264', suggested_codec: 'H264', promote_h264: true } });
    const h264 = await controller.received.waitFor((e) => e.tag === 'VIDE' && e.plaintext.subarray(1, 5).equals(Buffer.from([0, 0, 0, 1])), 15_000, since);
    assert.equal(h264.plaintext[0], 1, 'the first H.264 picture is a key picture');
    assert.equal(agent.state().stream?.codec, 'H264');
  });

  it('splits large pictures into pieces, and keeps streaming across an ICE restart', async () => {
    const { agent, controller } = meet({ cursorIntervalMs: 0 });
    await opened(controller);
    controller.send({ kind: 'webrtc-tune', payload: { codec: 'Jpeg', frameRate: 20, maxWidth: 1920, maxHeight: 1080, jpeg_quality: 90 } });
    const big = await controller.received.waitFor((e) => e.tag === 'VIDE' && e.plaintext.length > 61_440, 15_000);
    assert.ok(big.plaintext.length > 100_000);
    await controller.restartIce();
    await until(() => agent.state().answers === 2, 'the ICE restart answer');
    const after = controller.received.count;
    await controller.received.waitFor((e) => e.tag === 'VIDE', 5_000, after);
    assert.equal(controller.ctrl.readyState, 'open');
  });

  it('a rejected request gets its reason, and offers stay unanswered', async () => {
    const { agent, controller } = meet({ consent: { mode: 'reject', reason: 'busy' } });
    const reject = await controller.signals.waitFor((m) => m.kind === 'confirm');
    assert.deepEqual(reject.payload, { phase: 'reject', requestId: controller.requestId, reason: 'busy' });
    await until(() => controller.key !== null, 'the key exchange');
    const offer = await controller.pc.createOffer();
    await controller.pc.setLocalDescription(offer);
    controller.send({ kind: 'offer', payload: { type: 'offer', sdp: offer.sdp } });
    await agent.signals.waitFor((e) => e.dir === 'in' && e.kind === 'offer');
    await sleep(500);
    assert.equal(agent.signals.since().filter((e) => e.dir === 'out' && e.kind === 'answer').length, 0);
  });

  it('a silent agent answers nothing until the test changes its mind', async () => {
    const { agent, controller } = meet({ consent: 'silent' });
    await agent.signals.waitFor((e) => e.kind === 'confirm' && e.dir === 'in');
    await sleep(300);
    assert.equal(controller.signals.since().filter((m) => m.kind === 'confirm').length, 0);
    agent.setConsent({ mode: 'accept', delayMs: 100 });
    controller.send({ kind: 'confirm', payload: { phase: 'request', requestId: 'again' } });
    const accept = await controller.signals.waitFor((m) => m.kind === 'confirm');
    assert.equal((accept.payload as { requestId: string }).requestId, 'again');
  });

  it('with another room id in its derivation, nothing opens on either side', async () => {
    const { agent, controller } = meet({ kexRoomId: 'not-the-room' });
    await opened(controller);
    controller.sendFrame('INPT', Buffer.from('{"MouseDown":{"button":"Left"}}'));
    const failure = await agent.failures.waitFor(() => true);
    assert.equal(failure.reason, 'decrypt failed');
    await controller.refused.waitFor(() => true);
    assert.equal(controller.received.count, 0);
  });

  it('takes a controller that comes back, after bye or without it, as a new session', async () => {
    const { agent, controller, room } = meet({ video: false, cursorIntervalMs: 0 });
    await opened(controller);
    let previous = controller;
    for (const withBye of [true, false]) {
      const oldKey = agent.crypto.describe().key;
      if (withBye) previous.send({ kind: 'bye', payload: { reason: 'back' } });
      await sleep(100);
      previous.close();
      const next = rooms.join(room);
      await opened(next);
      assert.notEqual(agent.crypto.describe().key, oldKey);
      assert.equal(fingerprint(next.key!), agent.crypto.describe().key);
      next.sendFrame('INPT', Buffer.from('{"MouseUp":{"button":"Left"}}'));
      await agent.frames.waitFor((e) => e.tag === 'INPT', 5_000, agent.frames.count);
      if (!withBye) assert.ok(agent.events.since().some((e) => e.text.includes('offer from a new peer connection')));
      previous = next;
    }
  });

  it('survives bad signalling and bad channel messages, and goes on working', async () => {
    const { agent, controller } = meet({ video: false, cursorIntervalMs: 0 });
    await opened(controller);
    for (const m of [
      { kind: 'pubkey', payload: { hex: 'zz' } },
      { kind: 'pubkey', payload: 7 },
      { kind: 'webrtc-tune', payload: 'fast please' },
      { kind: 'display-select', payload: { id: 99 } },
      { kind: 'display-set-mode', payload: { width: 'big' } },
      { kind: 'candidate', payload: { candidate: 'garbage' } },
      { kind: 'offer', payload: { sdp: 12 } },
      { kind: 'no-such-kind' },
    ]) controller.send(m);
    const result = await controller.signals.waitFor((m) => m.kind === 'display-set-mode-result');
    assert.equal((result.payload as { ok: boolean }).ok, false);
    for (const junk of [Buffer.alloc(3), Buffer.alloc(30, 1), Buffer.from('TVFC\0\0\0\x01\0\x05\0\x02xx'), Buffer.from('TVFC\0\0\0\x02\0\0\0\0')]) controller.ctrl.send(junk as Uint8Array<ArrayBuffer>);
    controller.ctrl.send('text is not a frame');
    await until(() => agent.failures.count >= 2, 'the refused messages');
    controller.sendFrame('INPT', Buffer.from('{"Wheel":{"dx":0,"dy":-120}}'));
    await agent.frames.waitFor((e) => e.tag === 'INPT');
    assert.equal(agent.state().derived, true);
    assert.equal(agent.state().ctrlOpen, true);
  });
});

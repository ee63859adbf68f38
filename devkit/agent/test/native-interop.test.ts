// The agent's key agreement and frames against the native core (libsodium) over its stdio host.
import assert from 'node:assert/strict';
import { spawn, type ChildProcess } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { tagText } from '../src/crypto/frame.ts';
import { FragmentReassembler, split } from '../src/fragment.ts';
import { cursorRecord, videoPlaintext } from '../src/records.ts';
import { SessionCrypto } from '../src/session-crypto.ts';

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.env.TELVANE_BINARY ?? path.resolve(here, '../../../build/telvane');
const present = fs.existsSync(binary);
if (!present && process.env.TELVANE_REQUIRE_NATIVE === '1') throw new Error(`native binary missing: ${binary}`);

class Native {
  private child: ChildProcess;
  private pending = new Map<number, (m: { ok?: unknown; err?: string }) => void>();
  private nextId = 1;

  constructor() {
    this.child = spawn(binary, ['--ipc-stdio'], { stdio: ['pipe', 'pipe', 'ignore'] });
    readline.createInterface({ input: this.child.stdout! }).on('line', (line) => {
      const m = JSON.parse(line);
      this.pending.get(m.id)?.(m);
      this.pending.delete(m.id);
    });
  }

  call(cmd: string, args: Record<string, unknown>): Promise<{ ok?: unknown; err?: string }> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin!.write(JSON.stringify({ id, cmd, payload: { args } }) + '\n');
    });
  }

  async ok<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    const r = await this.call(cmd, args);
    if (r.err !== undefined) throw new Error(`${cmd}: ${r.err}`);
    return r.ok as T;
  }

  end(): void {
    this.child.stdin!.end();
  }
}

describe('against the native core', { skip: present ? false : `no native binary at ${binary}` }, () => {
  let native: Native;
  before(() => {
    native = new Native();
  });
  after(() => native.end());

  /** A native controller session and the agent's end, keyed against each other. */
  async function pair(room: string, agentRoom = room) {
    const gen = await native.ok<{ sessionId: string; localPubkeyHex: string }>('e2e_kex_generate', { roomId: room });
    const agent = new SessionCrypto(agentRoom);
    agent.derive(Buffer.from(gen.localPubkeyHex, 'hex'));
    await native.ok('e2e_kex_derive', { sessionId: gen.sessionId, peerPubkeyHex: agent.publicHex });
    return { sessionId: gen.sessionId, agent };
  }

  it('opens what the controller seals: chat, input and video, with its role bit and time stamps', async () => {
    const { sessionId, agent } = await pair('interop-a');
    const chat = agent.open(Buffer.from(await native.ok<string>('e2e_encrypt_chat', { sessionId, text: 'h\u00e9 \u4e16', tsMs: 1234 }), 'base64'));
    assert.deepEqual([tagText(chat.tag), chat.seq, chat.header, chat.plaintext.toString()], ['CHAT', 1n << 63n, 1234n, '{"text":"h\u00e9 \u4e16","ts":1234}']);
    const event = '{"MouseMove":{"x":960,"y":540}}';
    const input = agent.open(Buffer.from(await native.ok<string>('e2e_encrypt_input', { sessionId, eventJson: event }), 'base64'));
    assert.deepEqual([tagText(input.tag), input.plaintext.toString()], ['INPT', event]);
    const picture = crypto.randomBytes(70_000);
    const before = Date.now();
    const video = agent.open(Buffer.from(await native.ok<string>('e2e_encrypt_video', { sessionId, jpegB64: picture.toString('base64'), keyframe: false }), 'base64'));
    const afterCall = Date.now();
    assert.equal(video.plaintext[0], 0);
    assert.deepEqual(video.plaintext.subarray(1), picture);
    // stamped with the time of sealing: between the moments before and after the call
    assert.ok(Number(video.header) >= before && Number(video.header) <= afterCall, `${video.header} not in [${before}, ${afterCall}]`);
  });

  it('seals frames the controller opens: pictures, cursor, terminal output, split and joined on the way', async () => {
    const { sessionId, agent } = await pair('interop-b');
    const cases: [string, Buffer][] = [
      ['VIDE', videoPlaintext(crypto.randomBytes(200_000), true)],
      ['VID2', videoPlaintext(Buffer.from([0xff, 0xd8, 0xff, 0xe0]), false)],
      ['CURS', cursorRecord({ visible: true, x: 10, y: 20 })],
      ['SSHD', Buffer.from('{"data":"total 0\\r\\n"}')],
      ['AUDO', Buffer.alloc(1_920, 3)],
    ];
    const rx = new FragmentReassembler();
    for (const [tag, plaintext] of cases) {
      const { frame, seq } = agent.seal(tag, plaintext, 4_242n);
      assert.equal(seq >> 63n, 0n, 'controlled role');
      let whole: Buffer | null = null;
      for (const p of split(frame, 1)) whole = rx.ingest(p) ?? whole;
      const r = await native.ok<{ tag: string; ptsMs: number; plainB64: string }>('e2e_decrypt_wire', { sessionId, wireB64: whole!.toString('base64') });
      assert.deepEqual([r.tag, r.ptsMs], [tag, 4242]);
      assert.deepEqual(Buffer.from(r.plainB64, 'base64'), plaintext, tag);
    }
  });

  it('each side refuses a frame that carries its own role, like a forged one', async () => {
    const { sessionId, agent } = await pair('interop-e');
    const chatB64 = await native.ok<string>('e2e_encrypt_chat', { sessionId, text: 'x', tsMs: 1 });
    const back = await native.call('e2e_decrypt_wire', { sessionId, wireB64: chatB64 });
    assert.equal(back.err, 'crypto: decrypt: decrypt failed (auth tag mismatch or tampered)');
    assert.throws(() => agent.open(agent.seal('VIDE', Buffer.from([1]), 1n).frame), /decrypt failed/);
    // With the roles swapped, the same frames are the right way round.
    await native.ok('e2e_set_role', { sessionId, role: 'controlled' });
    assert.equal((await native.ok<{ tag: string }>('e2e_decrypt_wire', { sessionId, wireB64: chatB64 })).tag, 'CHAT');
    const r = await native.call('e2e_decrypt_wire', { sessionId, wireB64: agent.seal('CURS', Buffer.alloc(19), 0n).frame.toString('base64') });
    assert.equal(r.err, 'crypto: decrypt: decrypt failed (auth tag mismatch or tampered)');
  });

  it('a key derived with another room id opens nothing either way', async () => {
    const { sessionId, agent } = await pair('interop-c', 'interop-c-other');
    const r = await native.call('e2e_decrypt_wire', { sessionId, wireB64: agent.seal('VIDE', Buffer.from([1, 2]), 1n).frame.toString('base64') });
    assert.equal(r.err, 'crypto: decrypt: decrypt failed (auth tag mismatch or tampered)');
    const chat = Buffer.from(await native.ok<string>('e2e_encrypt_chat', { sessionId, text: 'x', tsMs: 1 }), 'base64');
    assert.throws(() => agent.open(chat), /decrypt failed/);
  });

  it('a new controller key in the same room re-derives with the same agent key pair', async () => {
    const agent = new SessionCrypto('interop-d');
    for (let round = 0; round < 2; round++) {
      const gen = await native.ok<{ sessionId: string; localPubkeyHex: string }>('e2e_kex_generate', { roomId: 'interop-d' });
      assert.equal(agent.derive(Buffer.from(gen.localPubkeyHex, 'hex')), true);
      assert.equal(agent.derive(Buffer.from(gen.localPubkeyHex, 'hex')), false, 'the same key again changes nothing');
      await native.ok('e2e_kex_derive', { sessionId: gen.sessionId, peerPubkeyHex: agent.publicHex });
      const r = await native.ok<{ tag: string }>('e2e_decrypt_wire', { sessionId: gen.sessionId, wireB64: agent.seal('CURS', Buffer.alloc(19), 0n).frame.toString('base64') });
      assert.equal(r.tag, 'CURS');
    }
  });
});

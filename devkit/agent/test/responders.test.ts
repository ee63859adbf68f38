// The stand-ins for the terminal, the remote requests and credential assist, over a whole session.
// Run inside a network namespace that has only lo (test/run.sh does).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Agent } from '../src/agent.ts';
import { startRelay, type Relay } from '../src/relay.ts';
import { readTvn1 } from '../src/responders/credential.ts';
import { STAND_IN_HOST_FINGERPRINT } from '../src/responders/ssh.ts';
import { LoopCache } from '../src/video/encode.ts';
import { TestController } from './controller.ts';

let relay: Relay;
let agent: Agent;
let controller: TestController;

// One session serves every case: fewer peer connections to tear down at exit.
before(async () => {
  relay = await startRelay();
  agent = new Agent({ signalingUrl: relay.url, room: 'responders', verbose: false, cache: new LoopCache(8), video: false, cursorIntervalMs: 0, statsIntervalMs: 60_000 }).start();
  controller = new TestController(relay.url, 'responders', { sameAccount: true }).connect();
  await new Promise<void>((resolve) => (controller.ctrl.readyState === 'open' ? resolve() : controller.ctrl.addEventListener('open', () => resolve())));
});
after(async () => {
  controller.close();
  agent.stop();
  await new Promise((r) => setTimeout(r, 200));
  await relay.close();
});

const json = (b: Buffer) => JSON.parse(b.toString('utf8'));
const output = (c: TestController, since: number) => c.received.waitFor((e) => e.tag === 'SSHD', 5_000, since).then((e) => json(e.plaintext).data as string);

describe('responders', () => {
  it('the SSH stand-in answers connect, commands and the end, and keeps no credential', async () => {
    let n = controller.received.count;
    controller.sendFrame('SSHC', Buffer.from(JSON.stringify({ host: 'h', port: 22, username: 'root', auth_type: 'password', password: 'hunter2' })));
    assert.match(await output(controller, n), new RegExp(`已连接 root@h:22\\r\\n主机指纹  ${STAND_IN_HOST_FINGERPRINT}`));
    const sshc = agent.frames.since().find((e) => e.tag === 'SSHC')!;
    assert.equal(sshc.plaintext, undefined);
    assert.deepEqual(sshc.parsed, { kind: 'json', value: { host: 'h', port: 22, username: 'root', auth_type: 'password', password: '<redacted 7 chars>' } });
    assert.ok(!JSON.stringify(agent.ssh!.log.since()).includes('hunter2'));

    n = controller.received.count;
    controller.sendFrame('SSHD', Buffer.from('{"cmd":"echo hello world"}'));
    assert.equal(await output(controller, n), 'hello world\r\n');
    n = controller.received.count;
    controller.sendFrame('SSHD', Buffer.from('{"cmd":"seq 3100"}'));
    await controller.received.waitFor((e) => e.tag === 'SSHD' && json(e.plaintext).data.endsWith('line 3100\r\n'), 5_000, n);
    const frames = controller.received.since(n).filter((e) => e.tag === 'SSHD').map((e) => json(e.plaintext).data as string);
    assert.deepEqual(frames.map((f) => f.split('\r\n').length - 1), [1500, 1, 3, 1500, 1, 3, 92]);
    assert.equal(frames.join(''), Array.from({ length: 3100 }, (_, i) => `line ${i + 1}\r\n`).join(''));
    n = controller.received.count;
    controller.sendFrame('SSHE', Buffer.from('{}'));
    assert.equal(await output(controller, n), '[ssh] 会话已结束\r\n');
    n = controller.received.count;
    controller.sendFrame('SSHD', Buffer.from('{"cmd":"pwd"}'));
    assert.equal(await output(controller, n), '[ssh] 未连接\r\n');

    n = controller.received.count;
    controller.sendFrame('SSHC', Buffer.from(JSON.stringify({ host: 'h', port: 22, username: 'root', auth_type: 'key', private_key: 'K', host_fingerprint: 'SHA256:other' })));
    assert.match(await output(controller, n), /主机指纹不匹配/);
    assert.deepEqual(agent.ssh!.log.since().map((e) => e.what), ['connect', 'command', 'command', 'end', 'command', 'refused']);
  });

  it('with progress first, a connect is answered in two frames, the fingerprint in the second', async () => {
    agent.ssh!.progressFirst = true;
    const n = controller.received.count;
    controller.sendFrame('SSHC', Buffer.from(JSON.stringify({ host: 'h2', port: 22, username: 'u', auth_type: 'password', password: 'x' })));
    await controller.received.waitFor((e) => e.tag === 'SSHD' && json(e.plaintext).data.includes('主机指纹'), 5_000, n);
    const frames = controller.received.since(n).filter((e) => e.tag === 'SSHD').map((e) => json(e.plaintext).data as string);
    agent.ssh!.progressFirst = false;
    assert.equal(frames.length, 2);
    assert.ok(!frames[0].includes('主机指纹'), frames[0]);
    assert.match(frames[1], new RegExp(`已连接 u@h2:22\\r\\n主机指纹  ${STAND_IN_HOST_FINGERPRINT}`));
  });

  it('remote requests get replies that name them', async () => {
    controller.send({ kind: 'remote-fs', payload: { op: 'list', path: '/home/demo', requestId: 'remote-fs-1' } });
    const list = await controller.signals.waitFor((m) => m.kind === 'remote-fs' && (m.payload as { requestId: string }).requestId === 'remote-fs-1');
    assert.deepEqual(list.payload, { requestId: 'remote-fs-1', ok: true, data: { path: '/home/demo', entries: [{ name: 'notes.txt', dir: false, size: 42 }, { name: 'projects', dir: true }] } });
    controller.send({ kind: 'remote-fs', payload: { op: 'list', path: '/nope', requestId: 'remote-fs-2' } });
    const missing = await controller.signals.waitFor((m) => m.kind === 'remote-fs' && (m.payload as { requestId: string }).requestId === 'remote-fs-2');
    assert.equal((missing.payload as { ok: boolean }).ok, false);

    controller.send({ kind: 'remote-shell', payload: { op: 'open', requestId: 'remote-shell-1' } });
    const opened = await controller.signals.waitFor((m) => m.kind === 'remote-shell' && (m.payload as { requestId: string }).requestId === 'remote-shell-1');
    const shellId = (opened.payload as { data: { shellId: string } }).data.shellId;
    controller.send({ kind: 'remote-shell', payload: { op: 'write', shellId, data: 'ver\n', requestId: 'remote-shell-2' } });
    const wrote = await controller.signals.waitFor((m) => m.kind === 'remote-shell' && (m.payload as { requestId: string }).requestId === 'remote-shell-2');
    assert.deepEqual(wrote.payload, { requestId: 'remote-shell-2', ok: true });
  });

  it('credential assist accepts, reads the envelope and records no password', async () => {
    controller.send({ kind: 'credential-assist', payload: { phase: 'request', requestId: 'cred-1', sameAccount: true } });
    const accept = await controller.signals.waitFor((m) => m.kind === 'credential-assist' && (m.payload as { phase: string }).phase === 'accept');
    assert.equal((accept.payload as { phase: string }).phase, 'accept');
    const env = Buffer.from('54564e310002616200016300 00'.replace(/ /g, ''), 'hex');
    assert.deepEqual(readTvn1(env), { username: 'ab', password: Buffer.from('c'), domain: '' });
    controller.send({ kind: 'credential-assist', payload: { phase: 'submit', requestId: 'cred-1', sameAccount: true, envelopeB64: env.toString('base64') } });
    const result = await controller.signals.waitFor((m) => m.kind === 'credential-assist' && (m.payload as { phase: string }).phase === 'result');
    assert.deepEqual(result.payload, { phase: 'result', requestId: 'cred-1', ok: true, code: 'ok' });
    assert.deepEqual(agent.credential!.log.since().map(({ n: _n, at: _a, ...e }) => e), [
      { phase: 'request', requestId: 'cred-1' },
      { phase: 'submit', requestId: 'cred-1', username: 'ab', domain: '', passwordBytes: 1 },
    ]);
    const inSubmit = agent.signals.since().find((e) => e.dir === 'in' && e.kind === 'credential-assist' && (e.payload as { phase?: string }).phase === 'submit')!;
    assert.equal((inSubmit.payload as { envelopeB64: string }).envelopeB64, '<redacted 20 chars>');
    assert.throws(() => readTvn1(Buffer.from('TVN1\x00\x09abcd', 'latin1')), /truncated/);
  });
});

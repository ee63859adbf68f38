import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startControlServer, type ControlServer } from '../src/control.ts';
import { startRelay, type Relay } from '../src/relay.ts';
import { TestController } from './controller.ts';

let relay: Relay;
let control: ControlServer;
before(async () => {
  relay = await startRelay();
  control = await startControlServer({ defaults: { verbose: false, video: false, cursorIntervalMs: 0 } });
});
after(async () => {
  await control.close();
  await relay.close();
});

async function call(method: string, path: string, body?: unknown): Promise<{ status: number; json: any }> {
  const r = await fetch(control.url + path, { method, body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body) });
  return { status: r.status, json: await r.json() };
}

describe('control port', () => {
  it('refuses bad requests with a reason', async () => {
    const rows: [string, string, unknown, number, RegExp][] = [
      ['POST', '/agents', '{not json', 400, /JSON object/],
      ['POST', '/agents', [1, 2], 400, /JSON object/],
      ['POST', '/agents', { signalingUrl: relay.url }, 400, /room is required/],
      ['POST', '/agents', { room: 'r', signalingUrl: 'ws://192.0.2.1/ws/signaling' }, 400, /loopback/],
      ['POST', '/agents', { room: 'r', signalingUrl: relay.url, consent: 'maybe' }, 400, /consent mode/],
      ['GET', '/agents/77', undefined, 404, /no agent/],
      ['GET', '/nowhere', undefined, 404, /not found/],
    ];
    for (const [method, path, body, status, error] of rows) {
      const r = await call(method, path, body);
      assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(body)}`);
      assert.match(r.json.error, error);
    }
  });

  it('starts an agent, scripts its consent, shows what it recorded, and ends it with bye', async () => {
    const made = await call('POST', '/agents', { room: 'ctl-1', signalingUrl: relay.url, consent: 'silent' });
    assert.equal(made.status, 200);
    const id = made.json.id;
    const controller = new TestController(relay.url, 'ctl-1').connect();
    try {
      const request = await call('GET', `/agents/${id}/wait?log=signals&kind=confirm&timeoutMs=5000`);
      assert.equal(request.json.payload.requestId, controller.requestId);
      assert.equal((await call('POST', `/agents/${id}/consent`, { mode: 'accept' })).status, 200);
      controller.send({ kind: 'confirm', payload: { phase: 'request', requestId: 'r2' } });
      await controller.signals.waitFor((m) => m.kind === 'confirm');
      await new Promise<void>((resolve) => controller.ctrl.addEventListener('open', () => resolve()));
      controller.sendFrame('CLIP', Buffer.from('\x01copied'));
      const frame = await call('GET', `/agents/${id}/wait?log=frames&tag=CLIP&timeoutMs=5000`);
      assert.deepEqual([frame.json.parsed, Buffer.from(frame.json.plaintext, 'base64').toString()], [{ kind: 'clip-text', text: 'copied' }, '\x01copied']);
      assert.equal((await call('GET', `/agents/${id}`)).json.derived, true);
      const missing = await call('GET', `/agents/${id}/wait?log=frames&tag=NONE&timeoutMs=100`);
      assert.equal(missing.status, 408);
      assert.equal((await call('DELETE', `/agents/${id}?bye=1`)).status, 200);
      await controller.signals.waitFor((m) => m.kind === 'bye');
    } finally {
      controller.close();
    }
  });
});

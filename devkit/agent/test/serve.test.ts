// The agent that answers every new session of the stand-in service, against a fake of the service's
// test controls: which sessions get an agent, with whose token, and when it goes.
import assert from 'node:assert/strict';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { after, before, describe, it } from 'node:test';
import type { AgentOptions } from '../src/agent.ts';
import { serveSessions } from '../src/serve.ts';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Waits until `ok()` holds, for as long as a loaded machine needs. */
async function until(ok: () => boolean, what: string): Promise<void> {
  for (const end = Date.now() + 30_000; !ok(); await sleep(10)) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
  }
}

describe('serving every new session', () => {
  const state = {
    devices: [
      { id: 'd-on', accountId: 'u-a', onlineStatus: 'online' },
      { id: 'd-off', accountId: 'u-a', onlineStatus: 'offline' },
    ],
    sessions: [] as { sessionId: string; roomId: string; deviceId: string; endedAt: number | null }[],
  };
  const tokensFor: string[] = [];
  let server: http.Server;
  let url = '';
  before(async () => {
    server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        res.setHeader('Content-Type', 'application/json');
        if (req.method === 'GET' && req.url === '/__devkit/state') return res.end(JSON.stringify(state));
        if (req.method === 'POST' && req.url === '/__devkit/tokens') {
          const account = JSON.parse(body).account as string;
          tokensFor.push(account);
          return res.end(JSON.stringify({ accessToken: `at-${account}` }));
        }
        res.statusCode = 404;
        res.end('{}');
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  after(() => server.close());

  it('answers sessions with online computers once, as their owner, and stops when they end', async () => {
    const started: AgentOptions[] = [];
    const stops: { room: string; bye?: boolean }[] = [];
    const serving = serveSessions({
      serviceUrl: url,
      pollMs: 10,
      agent: { codecPolicy: 'jpeg' },
      startAgent: (o) => {
        started.push(o);
        return { stop: (s) => stops.push({ room: o.room, bye: s?.bye }) };
      },
    });
    let polls = 0;
    const polled = async (n: number) => {
      const from = polls;
      await until(() => polls >= from + n, `${n} polls`);
    };
    server.on('request', (req) => {
      if (req.url === '/__devkit/state') polls++;
    });
    try {
      state.sessions.push({ sessionId: 's1', roomId: 'room-1', deviceId: 'd-on', endedAt: null });
      state.sessions.push({ sessionId: 's2', roomId: 'room-2', deviceId: 'd-off', endedAt: null });
      await until(() => started.length > 0, 'an agent for room-1');
      await polled(3); // the offline computer's session had its chances too
      assert.deepEqual(started.map((o) => [o.room, o.token, o.consent, o.codecPolicy, o.signalingUrl]), [
        ['room-1', 'at-u-a', 'accept', 'jpeg', `${url.replace('http', 'ws')}/ws/signaling`],
      ]);
      assert.deepEqual(tokensFor, ['u-a']);
      assert.deepEqual(serving.rooms(), ['room-1']);

      state.sessions[0].endedAt = Date.now();
      await until(() => stops.length > 0, 'room-1 to stop');
      await polled(3);
      assert.deepEqual(stops, [{ room: 'room-1', bye: false }]);
      assert.deepEqual(serving.rooms(), []);
      assert.equal(started.length, 1, 'an ended session is not answered again');

      state.sessions.push({ sessionId: 's3', roomId: 'room-3', deviceId: 'd-on', endedAt: null });
      await until(() => serving.rooms().includes('room-3'), 'an agent for room-3');
    } finally {
      serving.stop();
    }
    assert.deepEqual(stops.at(-1), { room: 'room-3', bye: true });
  });

  it('refuses a service that is not on loopback', () => {
    assert.throws(() => serveSessions({ serviceUrl: 'http://192.0.2.1:8080' }), /loopback/);
  });
});

// The stand-in as the page and the tests use it: sign-in, cookie refresh, CORS, devices, pairing, faults, signalling.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { WebSocket } from 'ws';
import { startService, type Service } from './server.ts';

const APP = 'http://telvane.localhost';
let svc: Service;
// Injected delays wait here until the test lets them go.
const held: { ms: number; release: () => void }[] = [];

async function call(method: string, path: string, opts: { token?: string; body?: unknown; origin?: string; cookie?: string } = {}) {
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (opts.body !== undefined) headers['Content-Type'] = 'application/json';
  if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
  if (opts.origin) headers.Origin = opts.origin;
  if (opts.cookie) headers.Cookie = opts.cookie;
  const res = await fetch(svc.url + path, { method, headers, body: opts.body === undefined ? undefined : JSON.stringify(opts.body) });
  const text = await res.text();
  return { status: res.status, headers: res.headers, body: text ? JSON.parse(text) : null };
}

async function signIn() {
  const r = await call('POST', '/api/auth/login', { body: { account: 'demo', password: 'demo123' } });
  assert.equal(r.status, 200);
  const cookie = r.headers.get('set-cookie')!.split(';')[0];
  return { token: r.body.accessToken as string, cookie };
}

before(async () => {
  svc = await startService({ port: 0, quiet: true, sleep: (ms) => new Promise((release) => held.push({ ms, release })) });
});
after(() => svc.close());
beforeEach(() => call('POST', '/__devkit/reset'));

describe('stand-in service', () => {
  test('signs in with a password, refreshes with the cookie, and rejects a bad password', async () => {
    const { token, cookie } = await signIn();
    assert.match(cookie, /^tv_refresh=rt_/);
    assert.equal((await call('GET', '/api/auth/me', { token })).body.user.id, 'u-demo');
    const fresh = await call('POST', '/api/auth/refresh', { cookie });
    assert.equal(fresh.status, 200);
    assert.notEqual(fresh.body.accessToken, token);
    assert.equal((await call('POST', '/api/auth/refresh')).status, 401);
    const bad = await call('POST', '/api/auth/login', { body: { account: 'demo', password: 'nope00' } });
    assert.deepEqual([bad.status, bad.body.error.message], [400, '账号或密码错误']);
  });

  test('sets the refresh cookie as a service on another site does, and rotates it on every refresh', async () => {
    const login = await call('POST', '/api/auth/login', { body: { account: 'demo', password: 'demo123' } });
    const line = login.headers.get('set-cookie')!;
    assert.match(line, /^tv_refresh=rt_[\w-]+; HttpOnly; Secure; SameSite=None; Path=\/api\/auth; Max-Age=2592000$/);
    const first = line.split(';')[0];
    const fresh = await call('POST', '/api/auth/refresh', { cookie: first });
    assert.equal(fresh.status, 200);
    const second = fresh.headers.get('set-cookie')!.split(';')[0];
    assert.match(second, /^tv_refresh=rt_/);
    assert.notEqual(second, first, 'a new cookie each time');
    // The replaced cookie no longer works, and presenting it again revokes what replaced it.
    assert.equal((await call('POST', '/api/auth/refresh', { cookie: first })).status, 401);
    assert.equal((await call('POST', '/api/auth/refresh', { cookie: second })).status, 401);
    // Signing out clears the cookie.
    const again = await signIn();
    const out = await call('POST', '/api/auth/logout', { token: again.token, cookie: again.cookie });
    assert.match(out.headers.get('set-cookie')!, /^tv_refresh=; .*Max-Age=0$/);
    assert.equal((await call('POST', '/api/auth/refresh', { cookie: again.cookie })).status, 401);
  });

  test('signs in by SMS code, and asks the guarded account for its second factor', async () => {
    assert.equal((await call('POST', '/api/auth/sms/send', { body: { phone: '13800000000', scene: 'login' } })).status, 200);
    const [sent] = (await call('GET', '/__devkit/codes?kind=sms&to=13800000000')).body.items;
    const ok = await call('POST', '/api/auth/sms/verify', { body: { phone: '13800000000', code: sent.code, consentVersion: 'v1.2' } });
    assert.equal(ok.body.user.id, 'u-demo');
    const again = await call('POST', '/api/auth/sms/verify', { body: { phone: '13800000000', code: sent.code, consentVersion: 'v1.2' } });
    assert.equal(again.status, 400, 'a code works once');
    const first = await call('POST', '/api/auth/login', { body: { account: 'guard', password: 'guard123' } });
    assert.equal(first.body.requires2fa, true);
    const [tf] = (await call('GET', '/__devkit/codes?kind=2fa')).body.items;
    const done = await call('POST', '/api/auth/2fa/verify', { body: { ticket: first.body.twoFactorTicket, code: tf.code } });
    assert.equal(done.body.user.id, 'u-guard');
  });

  test('answers the app origin with credentials and a private-network preflight; refuses other origins', async () => {
    const res = await fetch(svc.url + '/api/devices', {
      method: 'OPTIONS',
      headers: { Origin: APP, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Private-Network': 'true' },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), APP);
    assert.equal(res.headers.get('access-control-allow-credentials'), 'true');
    assert.equal(res.headers.get('access-control-allow-private-network'), 'true');
    assert.equal((await call('GET', '/healthz', { origin: 'http://evil.example' })).status, 403);
    assert.equal((await call('POST', '/__devkit/reset', { origin: APP })).status, 403, 'no browser reaches the controls');
  });

  test('registers this phone once per fingerprint, lists devices and keeps it online by heartbeat', async () => {
    const { token } = await signIn();
    const reg = { deviceName: 'Phone', os: 'ios', osVersion: '17', hwFingerprint: 'm-abc12345', appVersion: '0.2.12' };
    const a = await call('POST', '/api/devices', { token, body: reg });
    const b = await call('POST', '/api/devices', { token, body: { ...reg, deviceName: 'Renamed' } });
    assert.equal(a.body.id, b.body.id);
    const list = await call('GET', '/api/devices?page=1&pageSize=100', { token });
    assert.deepEqual(
      list.body.items.map((d: { deviceName: string; onlineStatus: string }) => `${d.deviceName}:${d.onlineStatus}`).sort(),
      ['MacBook Pro:offline', 'Renamed:online', '办公室台式机:online', '家里的 NAS:online'],
    );
    assert.equal((await call('POST', `/api/devices/${a.body.id}/heartbeat`, { token })).status, 200);
    assert.equal((await call('GET', '/api/devices', { token: 'at_forged' })).status, 401);
    assert.equal((await call('GET', '/api/devices?pageSize=500', { token })).status, 400);
  });

  test('pairs a device by code once; a second redemption fails', async () => {
    const { token } = await signIn();
    const pc = await call('POST', '/api/pair-codes', { token, body: { deviceId: 'd-office-pc' } });
    assert.match(pc.body.code, /^[2-9A-HJ-NP-Z]{9}$/);
    const r = await call('POST', '/api/pair-codes/redeem', { token, body: { code: pc.body.code } });
    assert.match(r.body.roomId, /^room-/);
    assert.equal(r.body.controlledDeviceId, 'd-office-pc');
    assert.equal(r.body.strangerWarning, false);
    const twice = await call('POST', '/api/pair-codes/redeem', { token, body: { code: pc.body.code } });
    assert.deepEqual([twice.status, twice.body.error.message], [404, '配对码无效或已过期']);
    const byShort = await call('GET', '/api/devices/by-short-id/k2m3n4p5q', { token });
    assert.equal(byShort.body.id, 'd-office-pc');
  });

  test('applies faults per endpoint: status and body, a number of times, and a delay', async () => {
    const { token } = await signIn();
    await call('POST', '/__devkit/faults', { body: { route: 'GET /api/devices', status: 503, body: { error: { message: 'down' } }, times: 1 } });
    const failed = await call('GET', '/api/devices', { token });
    assert.deepEqual([failed.status, failed.body], [503, { error: { message: 'down' } }]);
    assert.equal((await call('GET', '/api/devices', { token })).status, 200);
    await call('POST', '/__devkit/faults', { body: { route: 'GET /healthz', delayMs: 200, times: 1 } });
    let answered = false;
    const delayed = call('GET', '/healthz').then((r) => ((answered = true), r));
    while (!held.length) await new Promise((r) => setTimeout(r, 5));
    assert.equal(held[0].ms, 200);
    assert.equal((await call('GET', '/healthz')).status, 200, 'the fault delays one request');
    assert.equal(answered, false, 'the delayed request waits out its delay');
    held.shift()!.release();
    assert.equal((await delayed).status, 200);
    assert.equal((await call('POST', '/__devkit/faults', { body: { route: 'GET /nope' } })).status, 400);
    const log = (await call('GET', '/__devkit/requests')).body.items;
    assert.ok(log.some((e: { route: string; status: number }) => e.route === 'GET /api/devices' && e.status === 503));
  });
  test('fails the refresh as an unreachable service does (dropped, 5xx, held) and leaves its cookie good', async () => {
    const { cookie } = await signIn();
    await call('POST', '/__devkit/faults', { body: { route: 'POST /api/auth/refresh', drop: true, times: 1 } });
    await assert.rejects(call('POST', '/api/auth/refresh', { cookie }), 'the connection closes without an answer');
    await call('POST', '/__devkit/faults', { body: { route: 'POST /api/auth/refresh', status: 503, times: 1 } });
    assert.equal((await call('POST', '/api/auth/refresh', { cookie })).status, 503);
    await call('POST', '/__devkit/faults', { body: { route: 'POST /api/auth/refresh', delayMs: 13_000, times: 1 } });
    const delayed = call('POST', '/api/auth/refresh', { cookie });
    while (!held.length) await new Promise((r) => setTimeout(r, 5));
    assert.equal(held[0].ms, 13_000);
    held.shift()!.release();
    assert.equal((await delayed).status, 200, 'a held refresh answers once let go');
    const live = async () => (await call('GET', '/__devkit/state')).body.accounts.find((a: { id: string }) => a.id === 'u-demo').refreshSessions;
    assert.equal(await live(), 1);
    const fresh = delayed.then((r) => r.headers.get('set-cookie')!.split(';')[0]);
    const out = await call('POST', '/api/auth/logout', { token: (await delayed).body.accessToken, cookie: await fresh });
    assert.equal(out.status, 200);
    assert.equal(await live(), 0, 'signing out ends the refresh session');
  });

  test('issues agent keys with the common prefix, keeps only a hash, and revokes by marking', async () => {
    const { token } = await signIn();
    const issued = await call('POST', '/api/agent-keys', { token, body: { label: 'mobile', days: 90 } });
    assert.equal(issued.status, 201);
    assert.match(issued.body.plaintext, /^zkagent_[A-Za-z0-9_-]{20,}$/);
    assert.equal(issued.body.restricted, true, 'the demo account has no verified real name');
    const [item] = (await call('GET', '/api/agent-keys', { token })).body.items;
    assert.equal(item.prefix, issued.body.plaintext.slice(0, 12));
    assert.ok(!JSON.stringify(item).includes(issued.body.plaintext));
    assert.equal(item.revokedAt, null);
    assert.equal((await call('DELETE', `/api/agent-keys/${item.id}`, { token })).status, 200);
    assert.ok((await call('GET', '/api/agent-keys', { token })).body.items[0].revokedAt);
    assert.equal((await call('DELETE', '/api/agent-keys/nope', { token })).status, 404);
  });
});

describe('signalling', () => {
  const open = (token: string) =>
    new Promise<{ ws: WebSocket; inbox: Array<Record<string, unknown>> }>((resolve, reject) => {
      const ws = new WebSocket(`${svc.url.replace('http', 'ws')}/ws/signaling?token=${encodeURIComponent(token)}`, {
        headers: { Origin: APP },
      });
      const inbox: Array<Record<string, unknown>> = [];
      ws.on('message', (d) => inbox.push(JSON.parse(d.toString())));
      ws.once('open', () => resolve({ ws, inbox }));
      ws.once('error', reject);
    });
  const until = async (cond: () => boolean) => {
    for (let i = 0; i < 200 && !cond(); i++) await new Promise((r) => setTimeout(r, 10));
    assert.ok(cond());
  };

  test('joins, tells both members about each other and relays within the room only', async () => {
    const { token } = await signIn();
    const a = await open(token);
    const b = await open(token);
    const c = await open(token);
    a.ws.send(JSON.stringify({ kind: 'join', room: 'r1' }));
    await until(() => a.inbox.some((m) => m.kind === 'joined'));
    b.ws.send(JSON.stringify({ kind: 'join', room: 'r1' }));
    c.ws.send(JSON.stringify({ kind: 'join', room: 'r2' }));
    await until(() => a.inbox.some((m) => m.kind === 'peer-present') && b.inbox.some((m) => m.kind === 'peer-present'));
    a.ws.send(JSON.stringify({ kind: 'ping' }));
    a.ws.send('not json');
    a.ws.send(JSON.stringify({ kind: 'pubkey', room: 'r1', payload: { hex: 'ab'.repeat(32) } }));
    a.ws.send(JSON.stringify({ kind: 'pubkey', room: 'r2', payload: { hex: 'cd' } })); // not a member of r2
    await until(() => b.inbox.some((m) => m.kind === 'pubkey'));
    await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(b.inbox.find((m) => m.kind === 'pubkey'), { kind: 'pubkey', room: 'r1', payload: { hex: 'ab'.repeat(32) } });
    assert.equal(c.inbox.filter((m) => m.kind === 'pubkey').length, 0);
    for (const s of [a, b, c]) s.ws.close();
  });

  test('refuses a socket without a valid token', async () => {
    await assert.rejects(open('at_forged'));
  });
});

describe('the maker web host of the stand-in', () => {
  test('serves the update manifests to the app, replaceable by a test control', async () => {
    const ios = await call('GET', '/releases/mobile/ios/latest.json', { origin: APP });
    assert.equal(ios.status, 200);
    assert.equal(ios.headers.get('access-control-allow-origin'), APP);
    assert.equal(ios.body.platforms.ios.version, '0.2.12');
    assert.equal((await call('PUT', '/__devkit/releases/android', { body: { version: 'v9.0.0' } })).status, 200);
    assert.deepEqual((await call('GET', '/releases/mobile/android/latest.json')).body, { version: 'v9.0.0' });
    assert.equal((await call('GET', '/releases/mobile/beos/latest.json')).status, 404);
  });
});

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

async function signIn(account = 'demo', password = 'demo123') {
  const r = await call('POST', '/api/auth/login', { body: { account, password } });
  assert.equal(r.status, 200);
  const cookie = r.headers.get('set-cookie')!.split(';')[0];
  return { token: r.body.accessToken as string, cookie };
}

/** An access token of `account`, as the stand-in agent gets one. */
const tokenOf = async (account: string): Promise<string> => (await call('POST', '/__devkit/tokens', { body: { account } })).body.accessToken;

/** A session of demo with one of its computers: its room, its id and demo's token. */
async function demoSession(deviceId = 'd-office-pc') {
  const token = await tokenOf('demo');
  const { code } = (await call('POST', '/api/pair-codes', { token, body: { deviceId } })).body;
  const r = await call('POST', '/api/pair-codes/redeem', { token, body: { code } });
  assert.equal(r.status, 200);
  return { token, roomId: r.body.roomId as string, sessionId: r.body.sessionId as string };
}

const patchDevice = (id: string, fields: Record<string, unknown>) => call('PATCH', `/__devkit/devices/${id}`, { body: fields });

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
    // A new access token on every refresh, each valid, as a production service issues them.
    const tokens = [token];
    let next = cookie;
    for (let i = 0; i < 3; i++) {
      const fresh = await call('POST', '/api/auth/refresh', { cookie: next });
      assert.equal(fresh.status, 200);
      tokens.push(fresh.body.accessToken);
      next = fresh.headers.get('set-cookie')!.split(';')[0];
      assert.equal((await call('GET', '/api/auth/me', { token: fresh.body.accessToken })).body.user.id, 'u-demo');
    }
    assert.equal(new Set(tokens).size, 4);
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

  test('signing out ends that sign-in, with the cookie a refresh answered on the way meanwhile', async () => {
    const { token, cookie } = await signIn();
    const elsewhere = await signIn();
    // The refresh was answered, but its cookie has not reached the phone, which signs out with the one it has.
    const fresh = await call('POST', '/api/auth/refresh', { cookie });
    const replacement = fresh.headers.get('set-cookie')!.split(';')[0];
    assert.equal((await call('POST', '/api/auth/logout', { token, cookie })).status, 200);
    assert.equal((await call('POST', '/api/auth/refresh', { cookie: replacement })).status, 401);
    assert.equal((await call('POST', '/api/auth/refresh', { cookie: elsewhere.cookie })).status, 200, 'another sign-in of the account goes on');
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

    // A ticket whose time is up is refused even with its right code.
    const late = await call('POST', '/api/auth/login', { body: { account: 'guard', password: 'guard123' } });
    const code = (await call('GET', '/__devkit/codes?kind=2fa')).body.items.at(-1).code;
    await call('POST', '/__devkit/tickets/expire');
    const refused = await call('POST', '/api/auth/2fa/verify', { body: { ticket: late.body.twoFactorTicket, code } });
    assert.deepEqual([refused.status, refused.body.error.message], [400, '验证已过期，请重新登录']);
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
  test('holds an answer on its way back: the request is handled at once, its answer and cookie come when released', async () => {
    const { cookie } = await signIn();
    await call('POST', '/__devkit/faults', { body: { route: 'POST /api/auth/refresh', holdAnswer: true, times: 1 } });
    let answered = false;
    const slow = call('POST', '/api/auth/refresh', { cookie }).then((r) => ((answered = true), r));
    while ((await call('GET', '/__devkit/faults/held')).body.held === 0) await new Promise((r) => setTimeout(r, 5));
    // Handled already: the cookie it presented was replaced.
    assert.equal((await call('POST', '/api/auth/refresh', { cookie })).status, 401);
    assert.equal(answered, false);
    assert.deepEqual((await call('POST', '/__devkit/faults/release')).body, { released: 1 });
    const r = await slow;
    assert.equal(r.status, 200);
    assert.match(r.headers.get('set-cookie')!, /^tv_refresh=rt_/);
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

describe("what an account may not do with another account's things", () => {
  test('ends only a session it controls or whose computer it owns', async () => {
    const { sessionId } = await demoSession();
    const other = await tokenOf('guard');
    const refused = await call('POST', `/api/sessions/${sessionId}/end`, { token: other });
    assert.equal(refused.status, 403);
    const running = () => call('GET', '/__devkit/state').then((r) => r.body.sessions.find((s: { sessionId: string }) => s.sessionId === sessionId).endedAt);
    assert.equal(await running(), null, 'still running');
    assert.equal((await call('POST', `/api/sessions/${sessionId}/end`, { token: await tokenOf('demo') })).status, 200);
    assert.notEqual(await running(), null);
  });

  test("reads a stranger's computer by its short id only when it takes assistance, and then without its private details", async () => {
    const other = await tokenOf('guard');
    assert.equal((await call('GET', '/api/devices/by-short-id/K2M3N4P5Q', { token: other })).status, 404);
    await patchDevice('d-office-pc', { allowStrangerAssist: true });
    const seen = await call('GET', '/api/devices/by-short-id/K2M3N4P5Q', { token: other });
    assert.equal(seen.status, 200);
    assert.deepEqual(Object.keys(seen.body).sort(), ['deviceName', 'id', 'onlineStatus', 'os', 'shortId']);
    const own = await call('GET', '/api/devices/by-short-id/K2M3N4P5Q', { token: await tokenOf('demo') });
    assert.equal(own.body.macAddress, 'AA:BB:CC:DD:EE:01');
    assert.equal(own.body.hwFingerprint, 'hw-office-pc');
  });

  test('starts control of its own computer only while that computer allows same-account control', async () => {
    await patchDevice('d-office-pc', { allowSameAccountControl: false });
    const token = await tokenOf('demo');
    const { code } = (await call('POST', '/api/pair-codes', { token, body: { deviceId: 'd-office-pc' } })).body;
    const r = await call('POST', '/api/pair-codes/redeem', { token, body: { code } });
    assert.deepEqual([r.status, r.body.error.message], [403, '该设备未开启同账号控制']);
    assert.equal((await call('GET', '/__devkit/state')).body.sessions.length, 0, 'no session started');
  });

  test('registers and signs in by code only with consent to the terms in force', async () => {
    const register = async (consentVersion?: string) => {
      const { captchaId } = (await call('GET', '/api/auth/captcha')).body;
      const [c] = (await call('GET', `/__devkit/codes?kind=captcha&to=${captchaId}`)).body.items;
      const body = { username: `u${Date.now().toString(36)}${consentVersion ?? 'x'}`.replace(/\./g, '_'), password: 'secret1', captchaId, captchaCode: c.code, consentVersion };
      return (await call('POST', '/api/auth/register', { body })).status;
    };
    assert.deepEqual([await register(), await register('v1.1'), await register('v1.2')], [400, 400, 201]);
    await call('POST', '/api/auth/sms/send', { body: { phone: '13800000000', scene: 'login' } });
    const [sent] = (await call('GET', '/__devkit/codes?kind=sms&to=13800000000')).body.items;
    const old = await call('POST', '/api/auth/sms/verify', { body: { phone: '13800000000', code: sent.code, consentVersion: 'v1.0' } });
    assert.equal(old.status, 400);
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
    const { token, roomId: r1 } = await demoSession();
    const { roomId: r2 } = await demoSession('d-home-nas');
    const a = await open(token);
    const b = await open(token);
    const c = await open(token);
    a.ws.send(JSON.stringify({ kind: 'join', room: r1 }));
    await until(() => a.inbox.some((m) => m.kind === 'joined'));
    b.ws.send(JSON.stringify({ kind: 'join', room: r1 }));
    c.ws.send(JSON.stringify({ kind: 'join', room: r2 }));
    await until(() => a.inbox.some((m) => m.kind === 'peer-present') && b.inbox.some((m) => m.kind === 'peer-present'));
    a.ws.send(JSON.stringify({ kind: 'ping' }));
    a.ws.send('not json');
    a.ws.send(JSON.stringify({ kind: 'pubkey', room: r1, payload: { hex: 'ab'.repeat(32) } }));
    a.ws.send(JSON.stringify({ kind: 'pubkey', room: r2, payload: { hex: 'cd' } })); // not a member of r2
    await until(() => b.inbox.some((m) => m.kind === 'pubkey'));
    await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(b.inbox.find((m) => m.kind === 'pubkey'), { kind: 'pubkey', room: r1, payload: { hex: 'ab'.repeat(32) } });
    assert.equal(c.inbox.filter((m) => m.kind === 'pubkey').length, 0);
    for (const s of [a, b, c]) s.ws.close();
  });

  test("keeps another account out of a session's room: it is told so and hears nothing", async () => {
    const { token, roomId } = await demoSession();
    const own = await open(token);
    own.ws.send(JSON.stringify({ kind: 'join', room: roomId }));
    await until(() => own.inbox.some((m) => m.kind === 'joined'));
    const stranger = await open(await tokenOf('guard'));
    stranger.ws.send(JSON.stringify({ kind: 'join', room: roomId }));
    stranger.ws.send(JSON.stringify({ kind: 'join', room: 'room-made-up' }));
    await until(() => stranger.inbox.filter((m) => m.kind === 'error').length === 2);
    assert.deepEqual(stranger.inbox[0], { kind: 'error', room: roomId, payload: { code: 'forbidden', message: '无权加入此房间' } });
    own.ws.send(JSON.stringify({ kind: 'pubkey', room: roomId, payload: { hex: 'ab'.repeat(32) } }));
    stranger.ws.send(JSON.stringify({ kind: 'pubkey', room: roomId, payload: { hex: 'cd'.repeat(32) } }));
    await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(stranger.inbox.map((m) => m.kind), ['error', 'error']);
    assert.equal(own.inbox.some((m) => m.kind === 'peer-present' || m.kind === 'pubkey'), false);
    assert.deepEqual((await call('GET', '/__devkit/state')).body.rooms, [{ room: roomId, members: ['u-demo'] }]);
    for (const s of [own, stranger]) s.ws.close();
  });

  test('closes a socket whose token a sign-out revoked, and relays nothing more to or from it', async () => {
    const { roomId } = await demoSession();
    const { token, cookie } = await signIn();
    const phone = await open(token);
    const agent = await open(await tokenOf('demo'));
    for (const s of [phone, agent]) s.ws.send(JSON.stringify({ kind: 'join', room: roomId }));
    await until(() => phone.inbox.some((m) => m.kind === 'peer-present'));
    const closed = new Promise((r) => phone.ws.once('close', r));
    assert.equal((await call('POST', '/api/auth/logout', { token, cookie })).status, 200);
    await closed;
    agent.ws.send(JSON.stringify({ kind: 'pubkey', room: roomId, payload: { hex: 'ab'.repeat(32) } }));
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(phone.inbox.some((m) => m.kind === 'pubkey'), false);
    assert.deepEqual((await call('GET', '/__devkit/state')).body.rooms, [{ room: roomId, members: ['u-demo'] }]);
    agent.ws.close();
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

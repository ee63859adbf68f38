// The page against the stand-in service, in the real window host: sign-in (SMS code and password),
// the token in the credential store across a restart, the device list, pairing into the session route.
// Needs a Secret Service (run through scripts/test.d/web-e2e.sh, which brings a private keyring).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, screenshot, startApp } from '../harness.mjs';
import { control, SERVICE, startService, until } from './standins.mjs';


/** The raw response of a service call with a token. */
const api = (token, method, path, body) =>
  fetch(SERVICE + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });

const deviceNames = (page) =>
  page.$$eval('[data-testid=device-card]', (cards) => cards.map((c) => c.querySelector('.velk-l-row-title')?.textContent?.trim()));

/** The access token the page keeps in the credential store (kept with its user's id), or null. */
const storedToken = async (page) => {
  const { value } = await invokeInPage(page, 'secure_store_get', { key: 'access' });
  return value == null ? null : JSON.parse(value).token;
};

describe('sign-in, devices and pairing against the stand-in service', () => {
  let service;
  let app;
  const dataDir = mkdtempSync(join(tmpdir(), 'telvane-web-e2e-'));
  const launch = () => startApp({ dataDir, secureStore: 'secret-service' });

  before(async () => {
    service = await startService();
    app = await launch();
    // A keyring entry from an earlier run of this session would sign in at once.
    await invokeInPage(app.page, 'secure_store_delete', { key: 'access' });
    await app.page.evaluate(() => {
      localStorage.clear();
      location.hash = '#/';
      location.reload();
    });
    await app.page.waitForSelector('[data-testid=login-account]');
  });
  after(async () => {
    if (app) await app.stop({ keep: true });
    service?.child.kill();
    rmSync(dataDir, { recursive: true, force: true });
  });

  test('signs in with an SMS code', async () => {
    const { page } = app;
    await page.click('[data-testid=login-forgot]');
    await page.fill('[data-testid=login-identifier]', '13800000000');
    await page.click('[data-testid=login-send-code]');
    await page.waitForSelector('[data-testid=login-info]');
    const { items } = await control('GET', '/__devkit/codes?kind=sms&to=13800000000');
    assert.equal(items.length, 1);
    await page.fill('[data-testid=login-code]', items[0].code);
    await page.check('[data-testid=login-consent]');
    await page.click('[data-testid=login-submit]');
    await page.waitForSelector('[data-testid=device-card]');
    assert.match(page.url(), /#\/home$/);
  });

  test('a token the service no longer accepts, with no refresh, signs out', async () => {
    const { page } = app;
    await control('POST', '/__devkit/tokens/expire', {});
    await control('POST', '/__devkit/faults', { route: 'POST /api/auth/refresh', status: 401, times: 5 });
    await page.evaluate(() => location.reload());
    await page.waitForSelector('[data-testid=login-account]');
    assert.equal(await storedToken(page), null);
    await control('DELETE', '/__devkit/faults');
  });

  test('signs in with account and password; the token goes to the credential store only', async () => {
    const { page } = app;
    await page.fill('[data-testid=login-account]', 'demo');
    await page.fill('[data-testid=login-password]', 'demo123');
    await page.click('[data-testid=login-submit]');
    await page.waitForSelector('[data-testid=device-card]');
    const token = await storedToken(page);
    assert.match(token, /^at_/);
    assert.equal((await api(token, 'GET', '/api/auth/me')).status, 200);
    const local = await page.evaluate(() => Object.entries(localStorage));
    assert.ok(!local.some(([k]) => k === 'access'), 'no local access entry');
    assert.ok(!local.some(([, v]) => v.includes(token)), 'the token is nowhere in local storage');
  });

  test('the home page lists the stand-in devices of the account', async () => {
    const { page } = app;
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=device-card]').length >= 3);
    assert.deepEqual((await deviceNames(page)).sort(), ['MacBook Pro', '办公室台式机', '家里的 NAS'].sort());
    await page.waitForTimeout(300);
    await screenshot(page, 'web-home');
  });

  test('the token survives a restart of the app', async () => {
    const before = await storedToken(app.page);
    await app.stop({ keep: true });
    // The old profile still names the previous run's DevTools port.
    rmSync(join(dataDir, 'webview', 'DevToolsActivePort'), { force: true });
    // No cookie refresh this time: what signs in is the token kept in the credential store.
    await control('POST', '/__devkit/faults', { route: 'POST /api/auth/refresh', status: 503 });
    try {
      app = await launch();
      await app.page.waitForSelector('[data-testid=device-card]');
      assert.match(app.page.url(), /#\/home$/);
      assert.equal(await storedToken(app.page), before);
    } finally {
      await control('DELETE', '/__devkit/faults');
    }
  });

  test('a refresh at the start of the signed-in period replaces the token through the cookie', async () => {
    const before = await storedToken(app.page);
    await app.page.evaluate(() => location.reload());
    await app.page.waitForSelector('[data-testid=device-card]');
    const after = await until('a new token', async () => {
      const t = await storedToken(app.page);
      return t !== before ? t : null;
    });
    assert.match(after, /^at_/);
    assert.equal((await api(after, 'GET', '/api/auth/me')).status, 200);
  });

  test('pairing a device by code lands on the session route with its room and session id', async () => {
    const { page } = app;
    const { accessToken } = await control('POST', '/__devkit/tokens', { account: 'demo' });
    const pair = await (await api(accessToken, 'POST', '/api/pair-codes', { deviceId: 'd-office-pc' })).json();
    await page.evaluate(() => (location.hash = '#/home?assist=1'));
    await page.fill('[data-testid=connect-input]', pair.code.toLowerCase());
    await page.click('[data-testid=connect-submit]');
    await page.waitForSelector('[data-testid=session-route]');
    const { sessions } = await control('GET', '/__devkit/state');
    const s = sessions.at(-1);
    const url = new URL(new URL(page.url()).hash.slice(1), 'http://route');
    assert.equal(url.pathname, `/session/${s.roomId}`);
    assert.equal(url.searchParams.get('sessionId'), s.sessionId);
    assert.equal(url.searchParams.get('role'), 'controller');
    assert.equal(url.searchParams.get('sameAccount'), '1');
    assert.equal(await page.textContent('[data-testid=session-room]'), s.roomId);
  });

  test('tapping an online device starts control and opens its session', async () => {
    const { page } = app;
    await page.evaluate(() => (location.hash = '#/home'));
    await page.click('[data-testid=device-card][data-device-id=d-office-pc]');
    await page.waitForSelector('[data-testid=session-route]');
    const s = (await control('GET', '/__devkit/state')).sessions.at(-1);
    assert.equal(s.deviceId, 'd-office-pc');
    assert.match(page.url(), new RegExp(`#/session/${s.roomId}\\?role=controller&remoteOs=windows&sessionId=${s.sessionId}&sameAccount=1$`));
  });
});

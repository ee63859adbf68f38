// The service's refresh cookie in the real window host: set cross-site by the stand-in as a production
// service sets it, kept by the web view (encrypted with the keyring's key), and used when the access
// token has expired, also after a restart of the application.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp } from '../harness.mjs';
import { control, RETURNING_USER, startAgent, startAgentControl, startService, until, WEBRTC_ARGS, withoutHomePolls } from './standins.mjs';

/** Statuses of the logged requests whose route is `route` ("POST /api/auth/refresh"). */
async function statuses(route) {
  const { items } = await control('GET', '/__devkit/requests');
  return items.filter((r) => r.route === route).map((r) => r.status);
}
const REFRESH = 'POST /api/auth/refresh';

/** Expires every access token at the stand-in and starts a fresh request log. */
async function expireTokens() {
  await control('POST', '/__devkit/tokens/expire', {});
  await control('DELETE', '/__devkit/requests');
}

describe('the refresh cookie keeps the user signed in', () => {
  let service;
  let agents;
  let app;
  const dataDir = mkdtempSync(join(tmpdir(), 'telvane-refresh-'));
  const launch = () => startApp({ dataDir, secureStore: 'secret-service', args: WEBRTC_ARGS });

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await launch();
  });
  after(async () => {
    if (app) await app.stop({ keep: true });
    agents?.child.kill();
    service?.child.kill();
    rmSync(dataDir, { recursive: true, force: true });
  });

  /** Taps the office computer; answers its service session once the session screen shows. */
  async function startControl(page) {
    await page.evaluate(() => (window.__telvaneTestHooks = { jointSession: true }));
    await page.click('[data-testid=device-card][data-device-id=d-office-pc]');
    await page.waitForSelector('[data-testid=session-route]');
    return (await control('GET', '/__devkit/state')).sessions.at(-1);
  }

  /** With a live session, expires the tokens and leaves: the session must end at the service. */
  async function leaveAfterExpiry(page, s) {
    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg' });
    await until('a picture', () => page.evaluate(() => window.__jointSession?.getState()?.hasVideo), 90_000);
    await expireTokens();
    await page.click('[data-testid=session-back]');
    await until('the service session ended', async () => {
      const x = (await control('GET', '/__devkit/state')).sessions.find((y) => y.sessionId === s.sessionId);
      return x?.endedAt;
    });
    assert.deepEqual(await statuses(`POST /api/sessions/:sessionId/end`), [401, 200]);
    assert.deepEqual(await statuses(REFRESH), [200]);
    await agent.stop();
  }

  test('after an expiry one refresh lets the action go on, and leaving ends the session', async () => {
    const { page } = app;
    await page.evaluate((kept) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(kept)) localStorage.setItem(k, v);
      location.reload();
    }, RETURNING_USER);
    await page.fill('[data-testid=login-account]', 'demo');
    await page.fill('[data-testid=login-password]', 'demo123');
    assert.equal(await page.getByLabel('保持登录状态').isChecked(), true);
    await page.click('[data-testid=login-submit]');
    await page.waitForSelector('[data-testid=device-card][data-device-id=d-office-pc]');

    // The tap must be what meets the stale token, not one of the home page's polls.
    const s = await withoutHomePolls(page, async () => {
      await expireTokens();
      return startControl(page);
    });
    assert.equal(s.deviceId, 'd-office-pc');
    assert.deepEqual(await statuses('POST /api/pair-codes'), [401, 200]);
    assert.deepEqual(await statuses(REFRESH), [200]);
    await leaveAfterExpiry(page, s);
    await page.waitForSelector('[data-testid=device-card]');
    assert.equal(await page.$('[data-testid=login-account]'), null, 'still signed in');

    // The cookie store's key is in the keyring, not the basic store's built-in one.
    const items = execFileSync('secret-tool', ['search', '--all', 'application', 'chromium'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    assert.match(items, /Safe Storage/);
  });

  test('after a restart with an expired token, the cookie signs in again and a session ends', async () => {
    await app.stop({ keep: true });
    rmSync(join(dataDir, 'webview', 'DevToolsActivePort'), { force: true });
    await expireTokens();
    app = await launch();
    const { page } = app;
    await page.waitForSelector('[data-testid=device-card][data-device-id=d-office-pc]');
    await until('the refresh answered', async () => (await statuses(REFRESH)).length > 0);
    assert.deepEqual(await statuses(REFRESH), [200]);
    assert.equal(await page.$('[data-testid=login-account]'), null, 'signed in without asking');

    await expireTokens();
    const s = await startControl(page);
    assert.deepEqual(await statuses(REFRESH), [200]);
    await leaveAfterExpiry(page, s);
  });
});

// One session stays one session: coming back to the app refreshes the access token (the stand-in
// issues a new one each time), and the 600 s refresh does too, yet the computer sees no new key,
// consent request or offer, and a file in progress completes. And every way off the session
// screen says goodbye: the computer hears bye and the service hears the end, once.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { invokeInPage, screenshot, startApp } from '../harness.mjs';
import {
  control,
  http,
  linked,
  newSession,
  openSession,
  signIn,
  startAgent,
  startAgentControl,
  startService,
  until,
  WEBRTC_ARGS,
} from './standins.mjs';

const sha = (b) => createHash('sha256').update(b).digest('hex');
const CHUNK = 32 * 1024;

/**
 * The app goes to the background and comes back, as the web view reports it: the page turns
 * hidden, then visible, each with its visibilitychange event.
 */
const toBackgroundAndBack = (page) =>
  page.evaluate(() => {
    const turn = (state) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => state === 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    turn('hidden');
    turn('visible');
    delete document.visibilityState;
    delete document.hidden;
  });

/** The access token the page keeps in the credential store. */
async function storedToken(page) {
  const r = await invokeInPage(page, 'secure_store_get', { key: 'access' });
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.value == null ? null : JSON.parse(r.value).token;
}

/** Requests of the service's log since it was last cleared, as "METHOD /path" with their status. */
async function logged() {
  const { items } = await control('GET', '/__devkit/requests');
  return items;
}

describe('a session outlives token refreshes, and every way out says goodbye', () => {
  let service;
  let agents;
  let app;
  const live = [];
  const home = mkdtempSync(join(tmpdir(), 'telvane-continuity-'));
  const inbox = join(home, 'Downloads', 'Telvane-Inbox');

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({ args: WEBRTC_ARGS, env: { HOME: home, XDG_DOWNLOAD_DIR: join(home, 'Downloads') } });
    await signIn(app.page);
  });
  afterEach(async (t) => {
    if (app && t.passed === false) await screenshot(app.page, `continuity-failed-${t.name.slice(0, 24).replace(/\W+/g, '-')}`).catch(() => {});
    for (const a of live.splice(0)) await a.stop();
  });
  after(async () => {
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
    rmSync(home, { recursive: true, force: true });
  });

  /** A consent session with a fresh agent (no picture), linked. */
  async function session(opts = {}) {
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', video: false, cursorIntervalMs: 0 });
    live.push(agent);
    await openSession(app.page, s, opts);
    await linked(app.page);
    return { s, agent };
  }

  /** What the agent heard from the phone after its signal number `since`, by kind. */
  const heardKinds = async (agent, since) => (await agent.log('signals', since)).filter((e) => e.dir === 'in').map((e) => e.kind);

  /**
   * Runs `refresh` (which makes the page refresh its token `times` times) while the agent's file to
   * the phone is held part way; answers once the file is in the inbox.
   */
  async function refreshDuringTransfer(agent, name, times, refresh) {
    const { page } = app;
    const before = (await agent.state()).kex;
    const mark = (await agent.log('signals')).at(-1)?.n ?? 0;
    const bytes = randomBytes(12 * CHUNK + 1234);
    const { id } = await http(agents.url, 'POST', `/agents/${agent.id}/file`, { name, b64: bytes.toString('base64'), holdAfter: 5 });
    await page.locator('[data-testid=file-panel]').getByText(name).waitFor();

    await control('DELETE', '/__devkit/requests');
    const tokenBefore = await storedToken(page);
    await refresh();
    // The page keeps each token it takes in the credential store.
    await until(`${times} refreshes taken`, async () => {
      const refreshed = (await logged()).filter((r) => r.route === 'POST /api/auth/refresh' && r.status === 200).length;
      return refreshed >= times && (await storedToken(page)) !== tokenBefore;
    });
    assert.equal((await logged()).filter((r) => r.route === 'POST /api/auth/refresh').length, times);

    await http(agents.url, 'POST', `/agents/${agent.id}/file-release`, { id });
    const target = join(inbox, name);
    await until('the file in the inbox', () => existsSync(target) && sha(readFileSync(target)) === sha(bytes));
    await page.locator('[data-testid=file-rx-state]').getByText('已保存').first().waitFor();

    assert.deepEqual(
      (await heardKinds(agent, mark)).filter((k) => ['pubkey', 'confirm', 'offer', 'join'].includes(k)),
      [],
      'the computer heard no new key, consent request, offer or join',
    );
    const after = await agent.state();
    assert.deepEqual(after.kex, before, 'the same session key');
    assert.equal(after.ctrlOpen, true);
  }

  test('coming back to the app twice refreshes the token and changes nothing the computer sees', async () => {
    const { page } = app;
    const { agent } = await session({ hooks: { features: true } });
    await page.evaluate(() => window.__jointSession.openFilePanel());
    await page.waitForSelector('[data-testid=file-panel]');
    await refreshDuringTransfer(agent, 'while-away.bin', 2, async () => {
      await toBackgroundAndBack(page);
      await until('the first refresh', async () => (await logged()).some((r) => r.route === 'GET /api/auth/me'));
      await toBackgroundAndBack(page);
    });
    await screenshot(page, 'continuity-after-foreground');
  });

  const waysOut = [
    {
      name: "the error line's 返回",
      hooks: { timing: { pictureWaitMs: 300 } },
      go: async (page) => {
        const line = page.locator('[data-testid=session-error]');
        await line.getByText('电脑未发送画面', { exact: false }).waitFor();
        await line.getByRole('button', { name: '返回', exact: true }).click();
      },
    },
    { name: 'history back (the back gesture)', go: (page) => page.goBack() },
    { name: 'a navigation elsewhere', go: (page) => page.evaluate(() => (location.hash = '#/settings')) },
  ];

  test('every way off the session screen says bye to the computer and ends the session at the service, once', async () => {
    const { page } = app;
    const ended = [];
    for (const way of waysOut) {
      const { s, agent } = await session({ hooks: way.hooks ?? {} });
      const mark = (await agent.log('signals')).at(-1)?.n ?? 0;
      await way.go(page);
      await until(`${way.name}: the screen gone`, async () => (await page.locator('[data-testid=session-route]').count()) === 0);
      await until(`${way.name}: bye heard`, async () => (await heardKinds(agent, mark)).includes('bye'));
      await until(`${way.name}: the service session ended`, async () =>
        (await control('GET', '/__devkit/state')).sessions.find((x) => x.sessionId === s.sessionId)?.endedAt,
      );
      ended.push({ way: way.name, s, agent, mark });
    }
    // Counted after every way ran: a second goodbye of an earlier one would be in by now.
    const items = await logged();
    for (const { way, s, agent, mark } of ended) {
      const ends = items.filter((r) => r.method === 'POST' && r.path === `/api/sessions/${s.sessionId}/end`);
      assert.equal(ends.length, 1, `${way}: one session end`);
      assert.equal((await heardKinds(agent, mark)).filter((k) => k === 'bye').length, 1, `${way}: one bye`);
    }
  });

  test('the 600 s refresh on the page clock changes nothing the computer sees', async () => {
    const { page } = app;
    // The page's clock is ours from its next start; the signed-in period starts its timer there.
    await page.clock.install();
    await page.evaluate(() => {
      location.hash = '#/home';
      location.reload();
    });
    await page.waitForSelector('[data-testid=device-card]');
    const { agent } = await session({ hooks: { features: true } });
    await page.evaluate(() => window.__jointSession.openFilePanel());
    await page.waitForSelector('[data-testid=file-panel]');
    await refreshDuringTransfer(agent, 'on-the-timer.bin', 1, () => page.clock.fastForward(600_000));
  });
});

// Two people sharing one phone, in the real window host against the stand-in service and agent on
// loopback: what one account saves (an SSH host with its password, a received file, an order) is
// neither shown to nor usable by the other, and is there again when the first comes back; a second
// factor that fails leads back to the sign-in form, from which another account signs in.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, screenshot, startApp } from '../harness.mjs';
import {
  api,
  control,
  http,
  linked,
  newSession,
  openSession,
  signIn,
  signInAs,
  signOutFromProfile,
  startAgent,
  startAgentControl,
  startService,
  toSignInForm,
  until,
  WEBRTC_ARGS,
} from './standins.mjs';

const PASSWORD = 'pw-Demo-shared-phone-5e1b';
const GUARD_PASSWORD = 'pw-guard-own';
const FILE = 'demo-notes.txt';

describe('two accounts on one phone', () => {
  let service;
  let agents;
  let app;
  let page;
  let agent;
  const home = mkdtempSync(join(tmpdir(), 'telvane-sharing-'));
  const downloads = join(home, 'Downloads');

  const go = async (hash, selector) => {
    await page.evaluate((h) => (location.hash = h), hash);
    await page.waitForSelector(selector);
  };
  const output = () => page.textContent('[data-testid=terminal-output]');
  /** The session's tool menu, as the user opens it without a picture: the floating button. */
  const openTool = async (name) => {
    await page.click('[data-testid=floating-tools]');
    await page.locator('[data-testid=tool-menu]').getByRole('button', { name, exact: true }).click();
  };
  /** A session on demo's office PC with the stand-in agent in it, controlled by `account`. */
  const enterSession = async (account) => {
    let s = await newSession();
    if (account !== 'demo') {
      // demo's PC shows a pair code; the other account redeems it as a stranger would.
      const { accessToken: demo } = await control('POST', '/__devkit/tokens', { account: 'demo' });
      const { accessToken: other } = await control('POST', '/__devkit/tokens', { account });
      const { code } = await api(demo, 'POST', '/api/pair-codes', { deviceId: 'd-office-pc' });
      s = await api(other, 'POST', '/api/pair-codes/redeem', { code });
    }
    agent = await startAgent(agents, { room: s.roomId, consent: 'accept', video: false, cursorIntervalMs: 0 });
    if (account === 'demo') await openSession(page, s);
    else {
      // An account without computers of its own: its device list is empty.
      await go('#/home', '[data-testid=home-page]');
      await page.evaluate(([r, id]) => {
        window.__telvaneTestHooks = { jointSession: true };
        location.hash = `#/session/${encodeURIComponent(r)}?role=controller&sessionId=${id}`;
      }, [s.roomId, s.sessionId]);
      await page.waitForSelector('[data-testid=session-route]');
    }
    await linked(page);
  };
  const leaveSession = async () => {
    await page.evaluate(() => window.__jointSession.closeAllOverlays());
    await page.click('[data-testid=session-back]');
    await agent.stop();
  };
  const savedHosts = () => page.$$eval('[data-testid=ssh-saved] > div', (els) => els.map((e) => e.textContent));
  const orderNumbers = async () => {
    await go('#/orders', 'text=消费历史');
    await page.locator('[data-testid=order]').or(page.getByText('暂无订单记录')).first().waitFor();
    return page.$$eval('[data-testid=order] .font-mono', (els) => els.map((e) => e.textContent));
  };
  /** The received-files page's entries once it has listed the inbox ("还没有接收过文件" gives none). */
  const receivedNames = async () => {
    await go('#/received-files', 'text=已接收文件');
    await page.locator('[data-testid=received-file]').or(page.getByText('还没有接收过文件')).first().waitFor();
    return page.$$eval('[data-testid=received-file]', (els) => els.map((e) => e.textContent));
  };
  const secretOf = async (owner) => (await invokeInPage(page, 'secure_store_get', { key: `ssh:secrets:${owner}` })).value ?? null;

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({ args: WEBRTC_ARGS, secureStore: 'secret-service', env: { HOME: home, XDG_DOWNLOAD_DIR: downloads } });
    page = app.page;
    page.on('dialog', (d) => void d.accept());
    for (const owner of ['u-demo', 'u-guard']) await invokeInPage(page, 'secure_store_delete', { key: `ssh:secrets:${owner}` });
    await invokeInPage(page, 'secure_store_delete', { key: 'ssh:secrets' });
    await signIn(page);
  });
  after(async () => {
    await agent?.stop();
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
    rmSync(home, { recursive: true, force: true });
  });

  test("one account's SSH host and password, received file and order are neither shown to nor usable by the next; the first finds them again", async () => {
    // demo: an SSH host saved with its password, a file received in the session, an order.
    await enterSession('demo');
    await openTool('终端');
    await page.waitForSelector('[data-testid=ssh-dialog]');
    await page.fill('[data-testid=ssh-name]', 'demo box');
    await page.fill('[data-testid=ssh-host]', '10.0.0.5');
    await page.fill('[data-testid=ssh-user]', 'root');
    await page.fill('[data-testid=ssh-password]', PASSWORD);
    await page.click('[data-testid=ssh-save]');
    await until('connected', async () => (await output()).includes('[ssh] 已连接 root@10.0.0.5:22'));
    await page.click('[data-testid=terminal-panel] >> text=断开');
    await page.waitForSelector('[data-testid=ssh-saved]');
    assert.equal((await savedHosts()).length, 1);
    await page.evaluate(() => window.__jointSession.closeAllOverlays());

    // The computer sends a file; it lands in the phone's inbox.
    const records = (list) => http(agents.url, 'POST', `/agents/${agent.id}/file-records`, { records: list });
    const [id] = (await records([{ type: 'meta', name: FILE, size: '5', totalChunks: 1 }])).ids;
    await records([
      { type: 'chunk', id, idx: 0, b64: Buffer.from('notes').toString('base64') },
      { type: 'done', id },
    ]);
    await until('the file in the inbox', async () => existsSync(join(downloads, 'Telvane-Inbox', FILE)));
    await leaveSession();

    await go('#/billing', '[data-testid=plan-buy]');
    await page.click('[data-testid=plan-buy] >> nth=0');
    await page.waitForSelector('[data-testid=billing-wechat]');
    const demoOrders = await orderNumbers();
    assert.equal(demoOrders.length, 1);
    assert.equal((await receivedNames()).filter((t) => t.includes(FILE)).length, 1);
    await signOutFromProfile(page);

    // guard on the same phone: none of it is shown, and demo's password is not at hand.
    await signInAs(page, 'guard', 'guard123');
    assert.deepEqual(await orderNumbers(), []);
    assert.deepEqual(await receivedNames(), []);
    await enterSession('guard');
    await openTool('终端');
    await page.waitForSelector('[data-testid=ssh-dialog]');
    assert.equal(await page.$('[data-testid=ssh-saved]'), null, "no saved host of demo's");
    await screenshot(page, 'sharing-other-account-ssh');
    // The same host without a password goes nowhere; with guard's own, demo's pin is not used either.
    await page.fill('[data-testid=ssh-host]', '10.0.0.5');
    await page.fill('[data-testid=ssh-user]', 'root');
    await page.click('[data-testid=ssh-save]');
    await page.waitForSelector('[data-testid=ssh-error]');
    assert.equal(await page.$('[data-testid=terminal-panel]'), null);
    await page.fill('[data-testid=ssh-password]', GUARD_PASSWORD);
    await page.click('[data-testid=ssh-save]');
    const connect = await agent.wait('frames', { tag: 'SSHC' });
    assert.equal(connect.parsed.value.password, `<redacted ${GUARD_PASSWORD.length} chars>`);
    assert.equal(connect.parsed.value.host_fingerprint, undefined, "demo's learned fingerprint is demo's");
    await until('connected', async () => (await output()).includes('[本地] 首次连接将记录主机指纹（TOFU）'));
    await page.click('[data-testid=terminal-panel] >> text=断开');
    await page.waitForSelector('[data-testid=ssh-saved]');
    const guardSecret = await secretOf('u-guard');
    assert.ok(guardSecret.includes(GUARD_PASSWORD) && !guardSecret.includes(PASSWORD));
    assert.equal(await secretOf('u-demo').then((v) => v.includes(PASSWORD)), true, "demo's entry is left as it was");
    await leaveSession();
    await signOutFromProfile(page);

    // demo again: the host with its password, the file and the order are all there.
    await signInAs(page, 'demo', 'demo123');
    assert.deepEqual(await orderNumbers(), demoOrders);
    assert.equal((await receivedNames()).filter((t) => t.includes(FILE)).length, 1);
    await enterSession('demo');
    await openTool('终端');
    await page.waitForSelector('[data-testid=ssh-saved]');
    const rows = await savedHosts();
    assert.equal(rows.length, 1);
    assert.ok(rows[0].includes('root@10.0.0.5:22 · 密码'), rows[0]);
    await page.click('[data-testid=ssh-saved] > div:nth-child(2) >> text=使用');
    const again = await agent.wait('frames', { tag: 'SSHC' });
    assert.equal(again.parsed.value.password, `<redacted ${PASSWORD.length} chars>`);
    await until('connected', async () => (await output()).includes('[ssh] 已连接 root@10.0.0.5:22'));
    await leaveSession();
  });

  test('a second factor that fails leads back to the sign-in form, from which another account signs in', async () => {
    await toSignInForm(page);
    await page.fill('[data-testid=login-account]', 'guard');
    await page.fill('[data-testid=login-password]', 'guard123');
    await page.click('[data-testid=login-submit]');
    await page.waitForSelector('[data-testid=totp]');
    await page.fill('[data-testid=totp]', '000000');
    await page.click('text=验证并登录');
    await page.waitForSelector('text=动态验证码错误');
    await screenshot(page, 'sharing-second-factor-wrong');
    await page.click('text=返回登录');
    await page.waitForSelector('[data-testid=login-account]');
    assert.equal(await page.$('[data-testid=totp]'), null);

    // A ticket whose ten minutes are up: the right code meets the service's refusal, and the form is back.
    await page.fill('[data-testid=login-account]', 'guard');
    await page.fill('[data-testid=login-password]', 'guard123');
    await page.click('[data-testid=login-submit]');
    await page.waitForSelector('[data-testid=totp]');
    const { items } = await control('GET', '/__devkit/codes?kind=2fa&to=guard');
    await control('POST', '/__devkit/tickets/expire');
    await page.fill('[data-testid=totp]', items.at(-1).code);
    await page.click('text=验证并登录');
    await page.waitForSelector('[data-testid=login-account]');
    assert.equal(await page.textContent('[data-testid=login-error]'), '验证已过期，请重新登录');
    assert.equal(await page.$('[data-testid=totp]'), null);
    await screenshot(page, 'sharing-second-factor-expired');

    await signInAs(page, 'demo', 'demo123');
    await go('#/profile', '[data-testid=profile-name]');
    assert.equal(await page.textContent('[data-testid=profile-name]'), 'Demo');
  });
});

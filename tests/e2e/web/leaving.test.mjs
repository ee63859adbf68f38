// Waking a computer, signing out of every device and the messages and chats each account keeps, in the real
// window host against the stand-in service on loopback. Wake-on-LAN packets may go to 127.0.0.1
// only: the app runs with the native guard that refuses any other destination.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { screenshot, startApp } from '../harness.mjs';
import { api, control, requests, signIn, signInAs, startService, withoutHomePolls } from './standins.mjs';

describe('waking, signing out everywhere, and each account\'s messages and chats', () => {
  let service;
  let app;
  let page;
  const consoleLines = [];

  const go = async (hash, selector) => {
    await page.evaluate((h) => (location.hash = h), hash);
    await page.waitForSelector(selector);
  };
  const messageTitles = async () => {
    await go('#/home', '[data-testid=home-page]');
    await page.click('[data-testid=tab-me]');
    await page.click('[data-testid=profile-row-messages]');
    await page.waitForSelector('text=消息中心');
    // The list and its empty state come with the page's first drawing.
    await page.locator('[data-testid=message]').or(page.getByText('暂无消息')).first().waitFor();
    return page.$$eval('[data-testid=message]', (els) => els.map((e) => e.textContent));
  };

  before(async () => {
    service = await startService();
    app = await startApp({ env: { TELVANE_WOL_LOOPBACK_ONLY: '1' } });
    page = app.page;
    page.on('console', (m) => consoleLines.push(m.text()));
    page.on('dialog', (d) => void d.accept());
    await signIn(page);
  });
  after(async () => {
    if (app) await app.stop();
    service?.child.kill();
  });

  test("a wake that fails shows the command's own text with a plain sentence beside it; its retry wakes again and leaves the device list alone", async () => {
    const chip = page.locator('[data-testid=device-card][data-device-id=d-macbook] + button');
    await chip.click();
    const line = page.locator('[data-testid=home-wake-line]');
    await line.waitFor();
    assert.match(await line.textContent(), /^send_to: /);
    assert.match(await line.textContent(), /开机信号发送失败，请检查网络后重试/);
    const wakes = () => consoleLines.filter((l) => l.startsWith('[wol] wake failed: send_to: ')).length;
    assert.equal(wakes(), 1);
    await screenshot(page, 'home-wake-failed');

    // The home page reads the device list again every 20 s: a list read in the log must be the retry's.
    await withoutHomePolls(page, async () => {
      await control('DELETE', '/__devkit/requests');
      await line.getByRole('button', { name: '重试' }).click();
      await page.waitForFunction(() => document.querySelector('[data-testid=home-wake-line] button')?.textContent === '重试');
      assert.equal(wakes(), 2, 'the retry sent the wake again');
      assert.ok(!(await requests()).some((r) => r.startsWith('GET /api/devices')), 'the retry did not refresh the list');
    });
  });

  test('a wake on 127.0.0.1 is kept in the message centre of the account', async () => {
    await page.click('[data-testid=device-card][data-device-id=d-macbook]');
    await page.fill('input[placeholder="广播地址（可选）"]', '127.0.0.1');
    await page.click('text=更新绑定');
    await page.waitForSelector('[data-testid=detail-line]:has-text("已绑定 MAC")');
    await page.click('text=立即唤醒');
    await page.waitForSelector('[data-testid=detail-line]:has-text("已发送魔术包，请等待电脑开机…")');
    assert.deepEqual((await messageTitles()).map((t) => /WOL 已发送/.test(t) && /MacBook Pro/.test(t)), [true]);
  });

  const recentChats = async () => {
    await go('#/recent-chats', 'text=最近会话');
    await page.locator('[data-testid=recent-chat]').or(page.getByText('暂无聊天记录')).first().waitFor();
    return page.$$eval('[data-testid=recent-chat]', (els) => els.map((e) => e.textContent));
  };

  test('a chat kept on this phone is listed among the recent chats of the account', async () => {
    // As an older version left it: a history without an owner goes to the account signed in at start.
    await page.evaluate(() => {
      localStorage.setItem('mobile:chat-history:room-of-demo', JSON.stringify([{ from: 'me', text: 'the printer code is 4711', ts: 5 }]));
      location.hash = '#/home';
      location.reload();
    });
    await page.waitForSelector('[data-testid=home-page]');
    const lines = await recentChats();
    assert.equal(lines.length, 1);
    assert.match(lines[0], /the printer code is 4711/);
  });

  test('signing out everywhere while the service cannot be reached keeps the user here; the retry signs out', async () => {
    // Another device of the same account.
    const { accessToken: elsewhere } = await control('POST', '/__devkit/tokens', { account: 'demo' });
    await go('#/settings', '[data-testid=settings-device-info]');
    await page.click('text=安全');
    await control('POST', '/__devkit/faults', { route: 'POST /api/auth/logout-all', drop: true });
    await page.click('[data-testid=settings-logout-all]');
    const error = page.locator('[data-testid=settings-logout-all-error]');
    await error.waitFor();
    assert.match(await error.textContent(), /^未能退出所有设备：无法连接服务器，请检查网络。其他设备仍保持登录。/);
    assert.match(page.url(), /#\/settings$/);
    assert.ok(await page.evaluate(() => !!localStorage.getItem('user')), 'still signed in here');
    assert.equal((await api(elsewhere, 'GET', '/api/auth/me')).user.id, 'u-demo', 'and there');
    await screenshot(page, 'settings-logout-all-failed');

    await control('DELETE', '/__devkit/faults');
    await control('DELETE', '/__devkit/requests');
    await error.getByRole('button', { name: '重试' }).click();
    await page.waitForSelector('[data-testid=login-account]');
    assert.deepEqual((await requests()).filter((r) => r.startsWith('POST /api/auth/logout')), ['POST /api/auth/logout-all']);
    await assert.rejects(api(elsewhere, 'GET', '/api/auth/me'), /401/, 'the other device is signed out');
  });

  test('another account signed in on this phone sees none of the first one\'s messages', async () => {
    await signInAs(page, 'guard', 'guard123');
    assert.deepEqual(await messageTitles(), []);
    assert.ok(await page.isVisible('text=暂无消息'));
    await screenshot(page, 'messages-other-account');
    assert.deepEqual(await recentChats(), [], "nor the first one's chats");
  });
});

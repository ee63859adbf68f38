// "旋转" and the home page's "me" badge in the real window host against the stand-in service and
// agent. Desktop Chromium has `screen.orientation.lock` but refuses every lock as not supported: the
// tap says rotation locking is not supported and leaves no full screen behind. Where the lock
// accepts (a phone's, stood in for by a lock that resolves) the rotation takes the full screen and
// leaving the session gives it back. The sessions started here are security events of the account:
// the home page's badge counts them and leads to the notification centre.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { screenshot, startApp } from '../harness.mjs';
import {
  lightStream,
  linked,
  newSession,
  openSession,
  signIn,
  startAgent,
  startAgentControl,
  startService,
  toastSeen,
  until,
  watchToasts,
  WEBRTC_ARGS,
} from './standins.mjs';

const fullScreen = (page) => page.evaluate(() => !!document.fullscreenElement);

describe('rotation and the "me" badge', () => {
  let service;
  let agents;
  let app;
  let page;
  const running = [];

  const session = async () => {
    const s = await newSession();
    running.push(await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg' }));
    await lightStream(page);
    await openSession(page, s, { query: 'remoteOs=windows' });
    await linked(page);
    await watchToasts(page);
    await page.click('[data-testid=tab-more]');
    await page.waitForSelector('[data-testid=ops-panel]');
  };

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({ args: WEBRTC_ARGS });
    page = app.page;
    await signIn(page);
  });

  after(async () => {
    for (const a of running) await a.stop();
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
  });

  test('on desktop Chromium "旋转" says locking is not supported and leaves no full screen', async () => {
    await session();
    assert.equal(await page.evaluate(() => typeof screen.orientation?.lock), 'function');
    await page.click('[data-testid=ops-rotate]');
    await toastSeen(page, '当前系统不支持旋转锁定');
    await until('the full screen given back', async () => !(await fullScreen(page)));
    await screenshot(page, 'rotation-unsupported');
    // Another tap asks the system for nothing again.
    await page.click('[data-testid=ops-rotate]');
    assert.equal(await fullScreen(page), false);
    const toasts = await page.evaluate(() => window.__toastsSeen);
    assert.deepEqual(toasts.filter((t) => /旋转锁定被系统拒绝|已锁定/.test(t)), []);
  });

  test('where the lock accepts, the rotation takes the full screen and leaving the session gives it back', async () => {
    await page.click('[data-testid=ops-end]');
    await page.waitForSelector('[data-testid=home-page]');
    await page.evaluate(() => {
      // A phone's lock: it accepts.
      Object.defineProperty(screen.orientation, 'lock', { configurable: true, value: async () => {} });
      Object.defineProperty(screen.orientation, 'unlock', { configurable: true, value: () => {} });
    });
    await session();
    await page.click('[data-testid=ops-rotate]');
    await toastSeen(page, '已锁定横屏');
    assert.equal(await fullScreen(page), true);
    await page.click('[data-testid=ops-end]');
    await page.waitForSelector('[data-testid=home-page]');
    await until('the full screen left with the session', async () => !(await fullScreen(page)));
    await page.evaluate(() => {
      delete screen.orientation.lock;
      delete screen.orientation.unlock;
    });
  });

  test('the "me" badge counts the account\'s new security events; the profile\'s row with the same count leads to them', async () => {
    const badge = () => page.$eval('[data-testid=tab-me]', (e) => e.querySelector('span.absolute')?.textContent ?? null);
    await until('the badge', async () => (await badge()) === '2');
    await page.click('[data-testid=tab-me]');
    await page.waitForSelector('[data-testid=profile-page]');
    await page.waitForSelector('[data-testid=profile-row-notifications] >> text=安全通知');
    await until('the row count', async () => (await page.textContent('[data-testid=profile-row-notifications]')).includes('2'));
    await page.click('[data-testid=profile-row-notifications]');
    await page.waitForSelector('h1:text-is("通知")');
    assert.match(page.url(), /#\/notifications$/);
    await page.waitForSelector('text=会话结束');
    await screenshot(page, 'notifications-from-badge');
    await page.click('text=‹ 返回');
    await page.waitForSelector('[data-testid=home-page]');
    await until('the badge cleared', async () => (await badge()) === null);
    await page.click('[data-testid=tab-me]');
    await page.waitForSelector('[data-testid=profile-page]');
    assert.equal(await page.$('[data-testid=profile-notifications]'), null);
  });
});

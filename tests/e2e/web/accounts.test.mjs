// Two accounts on one phone, the user record the page keeps, and what a failing token refresh does, in
// the real window host against the stand-in service on loopback.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { screenshot, startApp } from '../harness.mjs';
import { control, signIn, signInAs as signInWith, signOutFromProfile, startService, toSignInForm, until } from './standins.mjs';

const REFRESH = 'POST /api/auth/refresh';

/** Statuses of the logged requests of `route` ("POST /api/auth/refresh"), oldest first. */
async function statuses(route) {
  const { items } = await control('GET', '/__devkit/requests');
  return items.filter((r) => r.route === route).map((r) => r.status);
}

describe('each account on the phone sees only its own', () => {
  let service;
  let app;
  let page;

  const go = async (hash, selector) => {
    await page.evaluate((h) => (location.hash = h), hash);
    await page.waitForSelector(selector);
  };
  const signInAs = (account, password) => signInWith(page, account, password);
  const signOutHere = () => signOutFromProfile(page);
  /** The order numbers the orders page lists ("暂无订单记录" gives none). */
  const orderNumbers = async () => {
    await go('#/orders', 'text=消费历史');
    await page.locator('[data-testid=order]').or(page.getByText('暂无订单记录')).first().waitFor();
    return page.$$eval('[data-testid=order] .font-mono', (els) => els.map((e) => e.textContent));
  };
  /** The names of the Wake-on-LAN records of the home page's developer tools. */
  const wolNames = async () => {
    await go('#/home', '[data-testid=home-page]');
    if (!(await page.isVisible('[data-testid=wol-panel]'))) await page.click('text=开发工具');
    await page.waitForSelector('[data-testid=wol-panel]');
    return page.$$eval('[data-testid=wol-panel] .font-medium', (els) => els.map((e) => e.textContent));
  };

  before(async () => {
    service = await startService();
    app = await startApp();
    page = app.page;
    page.on('dialog', (d) => void d.accept());
    await signIn(page);
    // The home page's developer tools hold the Wake-on-LAN records: a setting of the phone.
    await page.evaluate(() => localStorage.setItem('zarnik/showDevTools', '1'));
  });
  after(async () => {
    if (app) await app.stop();
    service?.child.kill();
  });

  test("an order, its count and a Wake-on-LAN record are the account's: the next account sees none, the first sees them again", async () => {
    await go('#/billing', '[data-testid=plan-buy]');
    await page.click('[data-testid=plan-buy] >> nth=0');
    await page.waitForSelector('[data-testid=billing-wechat]');
    const demoOrders = await orderNumbers();
    assert.equal(demoOrders.length, 1);
    await go('#/profile', '[data-testid=profile-row-orders]');
    assert.equal(await page.textContent('[data-testid=profile-row-orders]'), '消费记录1');

    await wolNames();
    await page.fill('input[placeholder="设备名（如 家里台式机）"]', '书房台式机');
    await page.fill('input[placeholder="MAC（AA:BB:CC:DD:EE:FF）"]', 'AA:BB:CC:DD:EE:09');
    await page.click('text=添加设备');
    assert.deepEqual(await wolNames(), ['书房台式机']);
    await go('#/notifications', 'text=暂无通知');

    await signOutHere();
    await control('DELETE', '/__devkit/requests');
    await signInAs('guard', 'guard123');
    assert.deepEqual(await orderNumbers(), []);
    assert.ok(await page.isVisible('text=暂无订单记录'));
    await go('#/profile', '[data-testid=profile-row-orders]');
    assert.equal(await page.textContent('[data-testid=profile-row-orders]'), '消费记录', 'no order count');
    assert.deepEqual(await wolNames(), []);
    await screenshot(page, 'accounts-other-account-home');
    // Its unread count is counted from its own last view (never), not the first account's.
    await go('#/home', '[data-testid=home-page]');
    await until('the unread count asked for', async () => {
      const { items } = await control('GET', '/__devkit/requests');
      return items.some((r) => r.path.startsWith('/api/notifications/unread-count'));
    });
    const { items } = await control('GET', '/__devkit/requests');
    assert.deepEqual(
      [...new Set(items.filter((r) => r.path.startsWith('/api/notifications/unread-count')).map((r) => r.path))],
      ['/api/notifications/unread-count?sinceMs=0'],
    );

    await signOutHere();
    await signInAs('demo', 'demo123');
    assert.deepEqual(await orderNumbers(), demoOrders);
    assert.deepEqual(await wolNames(), ['书房台式机']);
  });

  test('the name the service gives the account stays after the profile is read again, and after a restart of the page', async () => {
    await control('DELETE', '/__devkit/requests');
    await page.evaluate(() => location.reload());
    await page.waitForSelector('[data-testid=home-page]');
    await until('the profile read again', async () => (await statuses('GET /api/auth/me')).includes(200));
    await go('#/profile', '[data-testid=profile-name]');
    assert.equal(await page.textContent('[data-testid=profile-name]'), 'Demo');
    const user = await page.evaluate(() => JSON.parse(localStorage.getItem('user')));
    assert.deepEqual([user.displayName, user.username, user.email], ['Demo', 'demo', 'demo@telvane.test']);
  });

  test('a refresh the service cannot answer keeps the user signed in and says so; only a refused one signs out', async () => {
    const error = page.locator('[data-testid=home-error]');
    for (const fault of [{ drop: true }, { status: 503 }]) {
      await go('#/home', '[data-testid=home-page]');
      await control('POST', '/__devkit/faults', { route: REFRESH, ...fault });
      await control('DELETE', '/__devkit/requests');
      // A refresh of the page's own that was under way before the fault can still bring a good
      // token: the token is made stale again and the tap repeated until a refresh meets the fault.
      await until('the unreachable service told', async () => {
        await control('POST', '/__devkit/tokens/expire', {});
        await page.getByRole('button', { name: '刷新', exact: true }).click();
        return error.waitFor({ timeout: 20_000 }).then(
          () => true,
          () => false,
        );
      }, 120_000);
      assert.match(await error.textContent(), /^无法连接服务器，登录状态已保留，请稍后重试（/);
      // A dropped request has no answer to log.
      if (fault.status) assert.ok((await statuses(REFRESH)).includes(fault.status), `refresh answers ${await statuses(REFRESH)}`);
      assert.match(page.url(), /#\/home$/, 'still signed in');
      await screenshot(page, `accounts-refresh-unreachable-${fault.drop ? 'dropped' : fault.status}`);
      await control('DELETE', '/__devkit/faults');
      await error.getByRole('button', { name: '重试' }).click();
      await until('the cookie still good', async () => (await statuses(REFRESH)).includes(200));
      await page.waitForSelector('[data-testid=device-card]');
      assert.equal(await error.count(), 0);
    }

    await control('POST', '/__devkit/tokens/expire', {});
    await control('POST', '/__devkit/faults', { route: REFRESH, status: 401 });
    try {
      // The tap, or one of the home page's own requests if it meets the stale token first.
      const login = page.waitForSelector('[data-testid=login-account]');
      await Promise.race([page.getByRole('button', { name: '刷新', exact: true }).click().catch(() => {}), login]);
      await login;
    } finally {
      await control('DELETE', '/__devkit/faults');
    }
  });

  test('signing out with a token that ran out ends the refresh session at the service too', async () => {
    await signInAs('demo', 'demo123');
    const live = async () => (await control('GET', '/__devkit/state')).accounts.find((a) => a.id === 'u-demo').refreshSessions;
    const before = await live();
    assert.ok(before >= 1);
    // On the profile page first: the home page's timers would meet the stale token before the tap.
    await go('#/profile', '[data-testid=profile-logout]');
    await control('POST', '/__devkit/tokens/expire', {});
    await control('DELETE', '/__devkit/requests');
    await page.click('[data-testid=profile-logout]');
    await page.waitForSelector('[data-testid=login-account]');
    await until("this sign-in's refresh session ended", async () => (await live()) === before - 1);
    // The logout met the stale token and was sent again after one refresh; on a slow run a request of
    // the profile page may meet it first and do that refresh, and the logout then goes through at once.
    const logouts = await statuses('POST /api/auth/logout');
    assert.ok(JSON.stringify(logouts) === '[401,200]' || JSON.stringify(logouts) === '[200]', `logouts ${logouts}`);
    assert.deepEqual(await statuses(REFRESH), [200]);
  });

  test("a refresh of the account that signed out, answered late, leaves the next account signed in", async () => {
    await toSignInForm(page);
    // The refresh demo's signed-in period begins with is answered, but its answer (demo's next
    // cookie) is slow on its way back to the phone.
    await control('POST', '/__devkit/faults', { route: REFRESH, holdAnswer: true, times: 1 });
    await signInAs('demo', 'demo123');
    await until("demo's refresh answered on its way", async () => (await control('GET', '/__devkit/faults/held')).held === 1);
    await signOutHere();
    await control('DELETE', '/__devkit/requests');
    await signInAs('guard', 'guard123');
    await until("guard's own first refresh", async () => (await statuses(REFRESH)).includes(200));
    // demo's answer arrives only now.
    await control('POST', '/__devkit/faults/release');
    await until("demo's answer sent", async () => (await statuses(REFRESH)).length === 2);

    // guard's token runs out: the next request is answered after a refresh with guard's own cookie.
    await control('POST', '/__devkit/tokens/expire', { account: 'guard' });
    await control('DELETE', '/__devkit/requests');
    await page.evaluate(() => (location.hash = '#/profile'));
    const outcome = await Promise.race([
      page.waitForSelector('[data-testid=login-account]').then(() => 'signed out', () => null),
      until('the unread count asked again with a renewed token', async () =>
        (await statuses('GET /api/notifications/unread-count')).includes(200),
      ).then(() => 'signed in', () => null),
    ]);
    assert.equal(outcome, 'signed in', 'guard is still signed in');
    assert.deepEqual(await statuses(REFRESH), [200]);
    assert.ok(await page.isVisible('[data-testid=profile-page]'));
  });

  test('signing out everywhere, confirmed after the account signed out here and another signed in, leaves that one signed in', async () => {
    await toSignInForm(page);
    await signInAs('demo', 'demo123');
    await go('#/settings', '[data-testid=settings-device-info]');
    await page.click('text=安全');
    // The service signs demo out everywhere at once; its answer is slow on its way back.
    await control('POST', '/__devkit/faults', { route: 'POST /api/auth/logout-all', holdAnswer: true, times: 1 });
    await page.click('[data-testid=settings-logout-all]');
    await until('the sign-out everywhere answered on its way', async () => (await control('GET', '/__devkit/faults/held')).held === 1);
    // Meanwhile the phone learns from its next request that demo is signed out, and guard signs in.
    await page.evaluate(() => (location.hash = '#/profile'));
    await page.waitForSelector('[data-testid=login-account]');
    await signInAs('guard', 'guard123');
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/auth/logout-all'));
    await control('POST', '/__devkit/faults/release');
    await answered;
    await page.click('[data-testid=tab-me]');
    await page.waitForSelector('[data-testid=profile-name]');
    assert.equal(await page.textContent('[data-testid=profile-name]'), 'guard');
    assert.equal(await page.$('[data-testid=login-account]'), null);
  });
});

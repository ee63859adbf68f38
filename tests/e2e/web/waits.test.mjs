// Waiting with a bound: a session whose computer never comes, and one whose connection cannot form
// (the browser lacks the loopback switches), each say what is wrong after a while and offer what the
// user can do. The run shortens the bounds through the test hooks; the page's own are 20 s.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { screenshot, startApp } from '../harness.mjs';
import {
  linked,
  newSession,
  openOwnDevice,
  openSession,
  sessionState as state,
  signIn,
  startAgent,
  startAgentControl,
  startService,
  until,
  watchTexts,
  WEBRTC_ARGS,
} from './standins.mjs';

const overlay = (page) =>
  page.evaluate(() => {
    const box = document.querySelector('[data-testid=session-progress]');
    if (!box) return null;
    return {
      problem: box.getAttribute('data-problem'),
      title: box.querySelector('[data-testid=session-progress-title]')?.textContent ?? '',
      text: box.textContent,
      buttons: [...box.querySelectorAll('button')].map((b) => b.textContent.trim()),
    };
  });

describe('waits that end in a plain word', () => {
  let service;
  let agents;
  const apps = [];
  after(async () => {
    for (const a of apps) await a.stop();
    agents?.child.kill();
    service?.child.kill();
  });

  test('no computer in the room: the offline problem, then "再试一次" connects once it is there', async () => {
    service = await startService();
    agents = await startAgentControl();
    const app = await startApp({ args: WEBRTC_ARGS });
    apps.push(app);
    const { page } = app;
    await signIn(page);
    // The key exchange stage lasts 3 s: a slow start of the session screen could let it pass unseen.
    await watchTexts(page, '[data-testid=session-progress-title]', '__titlesSeen');
    const s = await openOwnDevice(page, { hooks: { timing: { peerWaitMs: 3_000 } } });
    const shown = await until('the offline problem', async () => {
      const o = await overlay(page);
      return o?.problem === 'offline' ? o : null;
    });
    assert.equal(shown.title, '电脑当前不在线');
    const titles = await page.evaluate(() => window.__titlesSeen);
    assert.ok(titles.indexOf('安全连接中…') >= 0 && titles.indexOf('安全连接中…') < titles.indexOf('电脑当前不在线'), JSON.stringify(titles));
    assert.match(shown.text, /请打开电脑上的远控应用并登录同一账号，或使用远程开机/);
    assert.deepEqual(shown.buttons, ['返回设备列表', '再试一次']);
    await screenshot(page, 'wait-no-computer');

    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg' });
    await page.locator('[data-testid=session-progress]').getByRole('button', { name: '再试一次' }).click();
    await linked(page, { picture: true });
    assert.equal(await page.locator('[data-testid=session-error]').count(), 0);
    await page.click('[data-testid=session-back]');
    await agent.stop();
  });

  test('a connection that cannot form: the network problem with reconnect and leave', async () => {
    // no loopback switches: the browser cannot reach the agent's candidates
    const app = await startApp();
    apps.push(app);
    const { page } = app;
    await signIn(page);
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg' });
    await openSession(page, s, { hooks: { timing: { channelWaitMs: 4_000 } } });
    await until('the key exchange', async () => (await state(page))?.kexDone);
    const shown = await until('the network problem', async () => {
      const o = await overlay(page);
      return o?.problem === 'network' ? o : null;
    });
    assert.equal(shown.title, '网络不稳定');
    assert.match(shown.text, /请切换 Wi‑Fi \/ 蜂窝后重试，或开启安全中转/);
    assert.deepEqual(shown.buttons, ['一键重连', '返回']);
    assert.equal((await state(page)).chOpen, false);
    await screenshot(page, 'wait-no-channel');
    await page.locator('[data-testid=session-progress]').getByRole('button', { name: '返回' }).click();
    const bye = await agent.wait('signals', { kind: 'bye' });
    assert.equal(bye.payload.reason, 'confirm_cancel');
    await page.waitForSelector('[data-testid=device-card]');
    await agent.stop();
  });
});

// A session that outlives its agent: the stand-in agent runs as a process of its own and is killed
// mid-session, as a crashed or updated agent is. A new agent process (a new key pair) brings the
// picture back, also when it restarts twice in a row; with none, the screen says the link broke
// and offers to reconnect or leave.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { screenshot, startApp } from '../harness.mjs';
import { readPicture } from './picture.mjs';
import { openTool } from './screenTaps.mjs';
import { lightStream, newSession, openSession, signIn, startAgentProcess, startService, toastSeen, until, watchToasts, WEBRTC_ARGS } from './standins.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A fingerprint of what the main canvas shows: a sum over a grid of its pixels, or null. */
const pictureFingerprint = (page) =>
  readPicture(page, (ctx, width, height) => {
    const d = ctx.getImageData(0, 0, width, height).data;
    let sum = 0;
    const step = 4 * 7;
    for (let i = 0; i < d.length; i += step) sum = (sum * 31 + d[i] + d[i + 1] * 3 + d[i + 2] * 7) >>> 0;
    return sum;
  });

/** Waits until two looks at the canvas half a second apart differ: the picture moves. */
const pictureMoves = (page, what, timeoutMs) =>
  until(
    what,
    async () => {
      const a = await pictureFingerprint(page);
      await sleep(500);
      const b = await pictureFingerprint(page);
      return a !== null && b !== null && a !== b;
    },
    timeoutMs,
  );

/** Whether the picture stays the same over `ms`. */
async function pictureStill(page, ms) {
  const a = await pictureFingerprint(page);
  await sleep(ms);
  return a !== null && a === (await pictureFingerprint(page));
}

describe('an agent that restarts mid-session', () => {
  let service;
  let app;
  const agents = [];
  // Rendered test pictures outlive an agent process, as a real agent needs no time to render them.
  const loopCache = mkdtempSync(join(tmpdir(), 'telvane-agent-loops-'));
  const agentFor = async (room) => {
    const a = await startAgentProcess({ room, loopCache });
    agents.push(a);
    return a;
  };

  before(async () => {
    service = await startService();
    app = await startApp({ args: WEBRTC_ARGS });
    await signIn(app.page);
    await lightStream(app.page);
  });
  after(async () => {
    for (const a of agents) await a.kill();
    if (app) await app.stop();
    service?.child.kill();
    rmSync(loopCache, { recursive: true, force: true });
  });

  test('a new agent process with a new key pair brings the picture back', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await agentFor(s.roomId);
    const firstKey = agent.publicKeyHead;
    await openSession(page, s);
    await pictureMoves(page, 'the first picture moving', 60_000);

    await agent.kill();
    await until('the picture stopped', () => pictureStill(page, 1_500), 20_000);
    await agent.restart();
    assert.notEqual(agent.publicKeyHead, firstKey);
    await pictureMoves(page, 'the picture moving again, from the new agent', 30_000);
    assert.equal(await page.locator('[data-testid=session-consent][data-card=gave-up]').count(), 0);
    await screenshot(page, 'restart-picture-back');
    // Leaving is the way to the next test here, not what this one shows: on a starved machine the
    // stability check (two equal animation frames) can wait past its bound while pictures paint.
    await page.click('[data-testid=session-back]', { force: true });
    await page.waitForSelector('[data-testid=session-back]', { state: 'detached' });
    await agent.kill();
  });

  test('two restarts 3 s apart: the picture comes back without the user doing anything', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await agentFor(s.roomId);
    const keys = [agent.publicKeyHead];
    await openSession(page, s);
    await pictureMoves(page, 'the first picture moving', 60_000);

    await agent.restart();
    keys.push(agent.publicKeyHead);
    // The second restart comes while the page is still in the gap after the first new key. The
    // picture is seen to stop first, so that what moves afterwards is the third agent's.
    await sleep(3_000);
    await agent.kill();
    await until('the picture stopped', () => pictureStill(page, 1_000), 20_000);
    await agent.restart();
    keys.push(agent.publicKeyHead);
    assert.equal(new Set(keys).size, 3, keys.join(' '));
    await pictureMoves(page, 'the picture moving again, from the third agent', 45_000);
    assert.equal(await page.locator('[data-testid=session-consent][data-card=gave-up]').count(), 0);
    await screenshot(page, 'restart-twice-picture-back');
    await page.click('[data-testid=session-back]', { force: true });
    await page.waitForSelector('[data-testid=session-back]', { state: 'detached' });
    await agent.kill();
  });

  test('an SSH session from before the restart is shown ended, and the host connects again on the new agent', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await agentFor(s.roomId);
    await openSession(page, s);
    await pictureMoves(page, 'the first picture moving', 60_000);
    const output = () => page.textContent('[data-testid=terminal-output]');
    await openTool(page, '终端');
    await page.waitForSelector('[data-testid=ssh-dialog]');
    await page.fill('[data-testid=ssh-host]', '10.0.0.8');
    await page.fill('[data-testid=ssh-user]', 'root');
    await page.fill('[data-testid=ssh-password]', 'pw-e2e-restart');
    await page.click('[data-testid=ssh-save]');
    await page.waitForSelector('[data-testid=terminal-panel]');
    await until('the first agent\'s greeting', async () => (await output()).includes('[ssh] 已连接 root@10.0.0.8:22'));

    await watchToasts(page);
    await agent.restart();
    await toastSeen(page, 'SSH 会话已结束（远程连接已重新建立），请重新连接', 45_000);
    await page.waitForSelector('[data-testid=terminal-layer] [data-testid=ssh-dialog]');
    await pictureMoves(page, 'the picture moving again, from the new agent', 45_000);
    await page.locator('[data-testid=ssh-saved] > div', { hasText: 'root@10.0.0.8:22' }).getByText('使用').click();
    await page.waitForSelector('[data-testid=terminal-panel]');
    await until('the new agent\'s greeting', async () => (await output()).split('[ssh] 已连接 root@10.0.0.8:22').length === 3);
    assert.ok((await output()).includes('SSH 会话已结束（远程连接已重新建立），请重新连接'));
    await page.click('[data-testid=terminal-panel] >> text=收起');
    await page.click('[data-testid=session-back]', { force: true });
    await page.waitForSelector('[data-testid=session-back]', { state: 'detached' });
    await agent.kill();
  });

  test('with the agent kept down the screen says the link broke, with reconnect and leave', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await agentFor(s.roomId);
    await openSession(page, s);
    await pictureMoves(page, 'the first picture moving', 60_000);

    await agent.kill();
    const shown = await until(
      'the broken-link message',
      () =>
        page.evaluate(() => {
          const card = document.querySelector('[data-testid=session-consent][data-card=gave-up]');
          const line = document.querySelector('[data-testid=session-error]');
          const box = card ?? line;
          if (!box || !(box instanceof HTMLElement) || box.offsetParent === null) return null;
          const buttons = [...box.querySelectorAll('button')].map((b) => b.textContent.trim());
          return { text: box.textContent, buttons };
        }),
      30_000,
    );
    assert.match(shown.text, /连接已断开|画面中断/);
    assert.ok(shown.buttons.includes('一键重连'), shown.buttons.join(','));
    assert.ok(shown.buttons.some((b) => /返回/.test(b)), shown.buttons.join(','));
    await screenshot(page, 'restart-link-broken');
    await page.click('[data-testid=session-back]');
  });
});

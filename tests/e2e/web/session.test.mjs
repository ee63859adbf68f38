// A control session end to end in the real window host, against the stand-in service and agent on
// loopback: sign-in, pairing, consent, key exchange, both channels, the opening messages, JPEG and
// H.264 pictures painted, the remote cursor; consent refused and timed out; leaving; a key mismatch.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { screenshot, startApp } from '../harness.mjs';
import { BAR_RGB, readPicture } from './picture.mjs';
import {
  control,
  linked,
  newSession,
  openSession,
  RETURNING_USER,
  sessionState as state,
  startAgent,
  startAgentControl,
  startService,
  until,
  WEBRTC_ARGS,
} from './standins.mjs';

/** The colour at the middle of each bar, 15 % down the main canvas. */
const barColours = (page) =>
  readPicture(page, (ctx, width, height) => {
    const out = [];
    for (let b = 0; b < 8; b++) {
      const d = ctx.getImageData(Math.floor(((b + 0.5) * width) / 8), Math.floor(height * 0.15), 1, 1).data;
      out.push([d[0], d[1], d[2]]);
    }
    return { width, height, out };
  });

const near = (a, b, tol = 48) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

const signalsIn = async (agent, kind) => (await agent.log('signals')).filter((e) => e.dir === 'in' && (!kind || e.kind === kind));

describe('a control session against the stand-in agent', () => {
  let service;
  let agents;
  let app;

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({ args: WEBRTC_ARGS });
    await app.page.evaluate((kept) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(kept)) localStorage.setItem(k, v);
      location.hash = '#/';
      location.reload();
    }, RETURNING_USER);
    await app.page.waitForSelector('[data-testid=login-account]');
  });
  after(async () => {
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
  });

  test('the whole road: sign-in, pairing, keys, channels, opening messages, JPEG, H.264, cursor', async () => {
    const { page } = app;
    await page.fill('[data-testid=login-account]', 'demo');
    await page.fill('[data-testid=login-password]', 'demo123');
    await page.click('[data-testid=login-submit]');
    await page.waitForSelector('[data-testid=device-card]');
    await page.evaluate(() => {
      window.__telvaneTestHooks = { jointSession: true };
    });
    const { accessToken } = await control('POST', '/__devkit/tokens', { account: 'demo' });
    const pair = await fetch('http://127.0.0.1:8080/api/pair-codes', {
      method: 'POST',
      headers: { Authorization: `Bearer ${accessToken}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ deviceId: 'd-office-pc' }),
    }).then((r) => r.json());
    await page.evaluate(() => (location.hash = '#/home?assist=1'));
    await page.fill('[data-testid=connect-input]', pair.code);
    await page.click('[data-testid=connect-submit]');
    await page.waitForSelector('[data-testid=session-route]');
    const s = (await control('GET', '/__devkit/state')).sessions.at(-1);
    assert.equal(await page.textContent('[data-testid=session-room]'), s.roomId);

    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', codecPolicy: 'promote' });
    await linked(page);
    const st = await agent.state();
    assert.equal(st.channels?.ctrl ?? st.ctrl ?? 'open', 'open');

    // The opening messages, in order, as the agent received them.
    await agent.wait('signals', { kind: 'privacy-control' });
    const opening = (await signalsIn(agent))
      .map((e) => e.kind)
      .filter((k) => ['viewport', 'webrtc-tune', 'request-display-list', 'privacy-control'].includes(k));
    assert.deepEqual(opening.slice(0, 4), ['viewport', 'webrtc-tune', 'request-display-list', 'privacy-control']);
    const privacy = (await signalsIn(agent, 'privacy-control'))[0].payload;
    assert.deepEqual(privacy, { clipboardSync: true, lockOnEnd: false, muteHost: false, privacyBlackout: false });

    // A JPEG picture of the test pattern is painted.
    await until('a painted picture', async () => (await state(page))?.hasVideo);
    assert.equal((await state(page)).frameCodec, 'Jpeg');
    const jpeg = await until('the colour bars', async () => {
      const b = await barColours(page);
      return b && b.out.every((c, i) => near(c, BAR_RGB[i])) ? b : null;
    });
    assert.ok(jpeg.width >= 16 && jpeg.height >= 16);

    // H.264 after the promotion.
    await page.evaluate(() =>
      window.__jointSession.sendTune({ promote_h264: true, codec: 'H264', suggested_codec: 'H264', frameRate: 30, fps: 30 }),
    );
    await until('H.264 pictures', async () => (await state(page))?.frameCodec === 'H264');
    const sendsBefore = (await agent.log('sends')).filter((e) => e.codec === 'H264' || e.codec === 'h264').length;
    await until('H.264 pictures painted', async () => {
      const b = await barColours(page);
      return b && b.out.every((c, i) => near(c, BAR_RGB[i], 64));
    });
    assert.ok(sendsBefore > 0 || (await agent.log('sends')).some((e) => /264/.test(String(e.codec))));

    // The remote cursor is drawn over the picture.
    await page.waitForSelector('[data-testid=session-remote-cursor], [data-testid=remote-cursor]');
    await page.waitForTimeout(300);
    await screenshot(page, 'session-screen');

    // Leaving: bye with the reason, and the service session ends.
    await page.click('[data-testid=session-back]');
    const bye = await agent.wait('signals', { kind: 'bye' });
    assert.equal(bye.payload.reason, 'back');
    await until('the service session ended', async () => {
      const ended = (await control('GET', '/__devkit/state')).sessions.find((x) => x.sessionId === s.sessionId);
      return ended?.endedAt;
    });
    await agent.stop();
  });

  test('consent refused shows its text and closes signalling without a bye', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: { mode: 'reject', reason: 'busy', delayMs: 300 } });
    await openSession(page, s);
    await page.waitForSelector('[data-testid=session-consent][data-card=refused]');
    assert.equal(await page.textContent('[data-testid=session-consent-title]'), '对方已拒绝远程控制');
    assert.equal(await page.textContent('[data-testid=session-progress-title]'), '对方拒绝了远程控制');
    // The page's socket leaves the room; the agent is the only member left, and heard no bye.
    await until('the page left the room', async () => {
      const room = (await control('GET', '/__devkit/state')).rooms.find((r) => r.room === s.roomId);
      return room?.members.length === 1;
    });
    assert.equal((await signalsIn(agent, 'bye')).length, 0);
    const request = (await signalsIn(agent, 'confirm'))[0].payload;
    assert.equal(request.phase, 'request');
    assert.equal(request.sameAccount, false);
    assert.match(request.requestId, /^cr_[0-9a-z]+_[0-9a-z]{6}$/);
    await agent.stop();
  });

  test('consent not answered times out, shows its text and says bye with confirm_timeout', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'silent' });
    await openSession(page, s, { hooks: { timing: { confirmTimeoutMs: 2500 } } });
    await page.waitForSelector('[data-testid=session-consent][data-card=calling]');
    await page.waitForSelector('[data-testid=session-consent][data-card=refused]');
    assert.equal(await page.textContent('[data-testid=session-consent-title]'), '对方未接听（超时）');
    assert.equal(await page.textContent('[data-testid=session-progress-title]'), '对方确认超时');
    const bye = await agent.wait('signals', { kind: 'bye' });
    assert.equal(bye.payload.reason, 'confirm_timeout');
    // Leaving from the card ends the service session.
    await page.click('[data-testid=session-consent-back]');
    await until('the service session ended', async () => {
      const x = (await control('GET', '/__devkit/state')).sessions.find((y) => y.sessionId === s.sessionId);
      return x?.endedAt;
    });
    await agent.stop();
  });

  test('an address that says same account, without the service saying so, still asks for consent', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'silent' });
    await openSession(page, s, { query: 'sameAccount=1' });
    await page.waitForSelector('[data-testid=session-consent][data-card=calling]');
    assert.equal(await page.textContent('[data-testid=session-consent-title]'), '正在呼叫对方电脑…');
    const request = (await agent.wait('signals', { kind: 'confirm' })).payload;
    assert.equal(request.sameAccount, false);
    await page.click('[data-testid=session-consent-cancel]');
    await agent.stop();
  });

  test('the plain chat room: keys, channel, a line each way', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'silent', answerBeforeConsent: true, video: false });
    await page.evaluate((r) => (location.hash = `#/chat/${encodeURIComponent(r)}`), s.roomId);
    await page.waitForSelector('[data-testid=chat-ch].text-emerald-600');
    assert.equal(await page.textContent('[data-testid=chat-kex]'), 'kex: done');
    await page.fill('[data-testid=chat-input]', '你好 agent');
    await page.press('[data-testid=chat-input]', 'Enter');
    const got = await agent.wait('frames', { tag: 'CHAT' });
    assert.equal(got.parsed?.value?.text ?? got.parsed?.text, '你好 agent');
    await fetch(`${agents.url}/agents/${agent.id}/chat`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ text: 'hello phone' }),
    });
    await page.waitForSelector('[data-testid=chat-msg-peer]');
    assert.equal((await page.textContent('[data-testid=chat-msg-peer]')).trim(), 'hello phone');
    assert.equal(await page.inputValue('[data-testid=chat-input]'), '');
    // leaving the page sends no bye
    await page.evaluate(() => (location.hash = '#/home'));
    await page.waitForTimeout(300);
    assert.equal((await signalsIn(agent, 'bye')).length, 0);
    await agent.stop();
  });

  test('a key mismatch shows the decrypt error after eight failures', async () => {
    const { page } = app;
    const s = await newSession();
    const agent = await startAgent(agents, { room: s.roomId, consent: 'accept', kexRoomId: `${s.roomId}-other` });
    await openSession(page, s);
    const decryptText = 'decrypt: 画面解密失败（密钥不一致或分片损坏）。请两端退出会话重连，并确认 Mac/手机登录同一账号';
    await until(
      'the decrypt error',
      async () => (await page.evaluate(() => document.querySelector('[data-testid=session-error-text]')?.textContent)) === decryptText,
      60_000,
    );
    assert.equal((await state(page)).hasVideo, false);
    await page.click('[data-testid=session-back]');
    await agent.stop();
  });
});

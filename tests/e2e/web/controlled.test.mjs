// The controlled page in the real window host against a controller peer (wrtc, node:crypto) and the
// stand-in service: the phone waits for an invitation, takes the room, keys in the controlled role,
// accepts the control request, answers the offer; status pictures reach the controller, its input
// events are counted on the page (no bridge here to perform them), a controller that comes
// back with a new session is keyed afresh, the computer's bye reads as an end, a controller
// that does not say it is this account is asked for on the page (rejected, timed out, allowed),
// and one that restarts its run keeps its accept unless it said bye first.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artifactsDir, invokeInPage, screenshot, startApp } from '../harness.mjs';
import { ControllerPeer } from '../peers/controller.mjs';
import { api, control, SIGNALING, startService, until } from './standins.mjs';

const call = (method, path, body, token) => (token ? api(token, method, path, body) : control(method, path, body));

/** Width and height from a JPEG's start-of-frame segment. */
function jpegSize(b) {
  for (let i = 2; i + 9 < b.length; ) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    const len = b.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return { height: b.readUInt16BE(i + 5), width: b.readUInt16BE(i + 7) };
    i += 2 + len;
  }
  return null;
}

const figure = (page, label) => page.$eval(`[data-figure="${label}"]`, (e) => e.textContent);

describe('the controlled page with a controller on the other side', () => {
  let service;
  let app;
  let peer;
  let room;
  let token;

  before(async () => {
    service = await startService();
    app = await startApp({
      args: ['--browser-arg=--allow-loopback-in-peer-connection', '--browser-arg=--disable-features=WebRtcHideLocalIpsWithMdns'],
    });
    ({ accessToken: token } = await call('POST', '/__devkit/tokens', { account: 'demo' }));
    await invokeInPage(app.page, 'secure_store_set', { key: 'access', value: token });
    await app.page.evaluate(() => {
      localStorage.clear();
      location.hash = '#/controlled/pending';
      location.reload();
    });
    await app.page.waitForSelector('[data-testid=controlled-page]');
  });

  after(async () => {
    peer?.close();
    if (app) {
      const log = app.log();
      const r = await app.stop();
      if (process.env.TELVANE_E2E_VERBOSE) console.log(log);
      assert.deepEqual(r.leftovers, []);
    }
    service?.child.kill();
  });

  test('waits for an invitation of this phone and takes its room', async () => {
    const { page } = app;
    const deviceId = await until('the phone registered as a device', () =>
      page.evaluate(() => localStorage.getItem('dravik/selfDeviceId')),
    );
    assert.match(await page.textContent('[data-testid=controlled-waiting]'), /等待电脑在「我的设备」点连接|等待电脑发起连接/);
    const { code } = await call('POST', '/api/pair-codes', { deviceId }, token);
    ({ roomId: room } = await call('POST', '/api/pair-codes/redeem', { code }, token));
    await until('the room mode', async () => (await page.evaluate(() => location.hash)) === `#/controlled/${room}`);
    assert.equal(await page.textContent('[data-testid=controlled-room]'), room);
  });

  test('keys, consent and both channels with the controller; status pictures arrive', async () => {
    peer = new ControllerPeer({ url: SIGNALING, token, room }).start();
    await peer.waitFor('the accept', () => peer.accepted);
    const accept = peer.signal('confirm', (m) => m.payload?.phase === 'accept');
    assert.deepEqual(accept.payload, { phase: 'accept', requestId: peer.requestId, sameAccount: true });
    assert.equal(accept.room, room);
    await peer.waitFor('the key', () => peer.key);
    await peer.waitFor('"ctrl" open', () => peer.ctrlOpen, 30_000);
    assert.equal(peer.media.readyState, 'open');

    const list = await peer.waitFor('the display list', () => peer.signal('display-list'));
    assert.deepEqual(list.payload.displays[0], { id: 0, name: 'Android', width: 720, height: 1280, primary: true, logicalWidth: 720, logicalHeight: 1280 });

    const video = await peer.waitFor('a status picture', () => peer.frames.find((f) => f.tag === 'VIDE'));
    assert.equal(video.seq >> 63n, 0n, 'sealed with the controlled role');
    const jpeg = video.plaintext.subarray(1);
    assert.deepEqual([...jpeg.subarray(0, 2)], [0xff, 0xd8]);
    assert.deepEqual(jpegSize(jpeg), { width: 720, height: 1280 });
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, 'controlled-status-picture.jpg'), jpeg);
    assert.equal(peer.refused, 0);

    const { page } = app;
    await until('the secure link on the page', async () => (await page.getAttribute('[data-testid=controlled-page]', 'data-state')) === 'need_bridge');
    assert.equal(await page.textContent('[data-testid=controlled-headline]'), '需要安装完整 App 包');
    assert.match(await page.textContent('[data-testid=controlled-checklist]'), /安全连接就绪/);
    assert.match(await page.textContent('[data-testid=controlled-native]'), /iOS 仅支持查看（M9），无法注入输入/);
  });

  test('input events from the controller are counted on the page and performed nowhere', async () => {
    const { page } = app;
    peer.sendInput({ MouseMove: { x: 100, y: 200 } });
    peer.sendInput({ MouseDown: { button: 'Left' } });
    peer.sendInput({ MouseUp: { button: 'Left' } });
    await until('three input events on the page', async () => (await figure(page, '操作')) === '3');
    const status = (await invokeInPage(page, 'controlled_get_status', {})).value;
    assert.equal(status.platformSupported, false);
    assert.equal(status.platform, 'ios');
    assert.equal(status.enabled, false);
    assert.equal(status.lastFrame?.format, 'JPEG-fallback');
    // Without a capture and injection bridge no gesture is queued anywhere.
    assert.equal(status.pendingGestures, 0);
    assert.equal((await invokeInPage(page, 'controlled_pop_gesture', {})).value, null);
    assert.equal(await figure(page, '注入'), '0');
    await screenshot(page, 'controlled-page');
    await page.click('summary');
    await page.$eval('[data-testid=controlled-log]', (e) => e.scrollIntoView());
    await screenshot(page, 'controlled-page-log');
  });

  test('a controller back with a new session gets a fresh key exchange and link', async () => {
    const first = peer;
    const stats = await first.waitFor('stream-stats', () => first.signal('stream-stats'), 30_000);
    assert.equal(stats.payload.source, 'fallback');
    assert.equal(stats.payload.codec, 'jpeg');
    assert.ok(stats.payload.fps > 0, `fps ${stats.payload.fps}`);
    const firstKey = first.signal('pubkey').payload.hex;
    first.close();
    peer = new ControllerPeer({ url: SIGNALING, token, room }).start();
    await peer.waitFor('"ctrl" open again', () => peer.ctrlOpen, 30_000);
    assert.notEqual(peer.signal('pubkey').payload.hex, firstKey, 'the page answered with a new key');
    await peer.waitFor('a status picture on the new link', () => peer.frames.find((f) => f.tag === 'VIDE'));
    assert.equal(peer.refused, 0);
    peer.sendInput({ KeyDownCode: { code: 'Escape' } });
    await until('the key on the page', async () => (await figure(app.page, '操作')) === '4');
  });

  test('the computer ending the session is told as an end, not as a fault', async () => {
    const { page } = app;
    await peer.leave('back');
    await until('the ended state', async () => (await page.getAttribute('[data-testid=controlled-page]', 'data-state')) === 'ended');
    assert.equal(await page.textContent('[data-testid=controlled-headline]'), '会话已结束');
    // The link's channels close as the computer goes; nothing of it reads as a failure.
    await until('the link gone on the page', async () => /ch=closed/.test(await page.textContent('[data-testid=controlled-log]')));
    assert.equal(await page.$('[data-testid=controlled-error]'), null);
    // The log is newest first: nothing since the end reads as a failure.
    const log = await page.$$eval('[data-testid=controlled-log] > div', (ds) => ds.map((d) => d.textContent));
    const since = log.slice(1, log.findIndex((l) => l.endsWith('电脑已结束会话')));
    assert.deepEqual(since.filter((l) => /ERR |连接异常/.test(l)), []);
    assert.equal(await page.getAttribute('[data-testid=controlled-page]', 'data-state'), 'ended');
  });

  const stranger = (label) => new ControllerPeer({ url: SIGNALING, token, room, sameAccount: false, label }).start();
  const rejectOf = (p) =>
    p.waitFor('the reject', () => p.signal('confirm', (m) => m.payload?.phase === 'reject' && m.payload?.requestId === p.requestId), 60_000);
  const consentButton = (text) => `[data-testid=controlled-consent] button:text-is("${text}")`;

  test('a controller that does not say it is this account is asked for, and the user rejects it', async () => {
    const { page } = app;
    peer = stranger('用户 139****2222');
    await page.waitForSelector('[data-testid=controlled-consent]');
    assert.equal(await page.textContent('[data-testid=controlled-consent-label]'), '用户 139****2222');
    await screenshot(page, 'controlled-consent');
    await peer.waitFor('the key', () => peer.key);
    assert.equal(peer.signal('confirm'), undefined, 'nothing answered before the user did');
    await page.click(consentButton('拒绝'));
    const reject = await rejectOf(peer);
    assert.deepEqual(reject.payload, { phase: 'reject', requestId: peer.requestId, reason: 'user_reject' });
    await page.waitForSelector('[data-testid=controlled-consent]', { state: 'detached' });
    assert.equal(peer.accepted, false);
    assert.equal(peer.offered, false);
    assert.equal(peer.frames.length, 0);
  });

  test('a request nobody answers is rejected after the bound', async () => {
    peer.close();
    const { page } = app;
    peer = stranger('用户 139****3333');
    await page.waitForSelector('[data-testid=controlled-consent]');
    const reject = await rejectOf(peer);
    assert.deepEqual(reject.payload, { phase: 'reject', requestId: peer.requestId, reason: 'timeout' });
    await page.waitForSelector('[data-testid=controlled-consent]', { state: 'detached' });
    assert.equal(peer.frames.length, 0);
  });

  test('a request the user allows gets the link, answered as not this account', async () => {
    peer.close();
    const { page } = app;
    peer = stranger('用户 139****4444');
    await page.waitForSelector('[data-testid=controlled-consent]');
    await page.click(consentButton('允许控制'));
    await peer.waitFor('the accept', () => peer.accepted);
    assert.deepEqual(peer.signal('confirm', (m) => m.payload?.phase === 'accept').payload, {
      phase: 'accept',
      requestId: peer.requestId,
      sameAccount: false,
    });
    await peer.waitFor('"ctrl" open', () => peer.ctrlOpen, 30_000);
    await peer.waitFor('a status picture', () => peer.frames.find((f) => f.tag === 'VIDE'));
    assert.equal(peer.refused, 0);
    await until('the page streaming again', async () => (await page.getAttribute('[data-testid=controlled-page]', 'data-state')) === 'need_bridge');
  });

  test('a controller that restarts its run with its accept is let back in without a prompt; one that said bye is asked again', async () => {
    const { page } = app;
    // Every appearance of the prompt from here on.
    await page.evaluate(() => {
      window.__prompts = 0;
      let shown = false;
      new MutationObserver(() => {
        const now = !!document.querySelector('[data-testid=controlled-consent]');
        if (now && !shown) window.__prompts++;
        shown = now;
      }).observe(document.body, { subtree: true, childList: true });
    });
    const before = peer;
    peer = await before.restartRun();
    await peer.waitFor('"ctrl" open after the restart', () => peer.ctrlOpen, 30_000);
    await peer.waitFor('a status picture after the restart', () => peer.frames.find((f) => f.tag === 'VIDE'));
    assert.equal(peer.signal('confirm'), undefined, 'no request and no answer: the accept was kept');
    assert.notEqual(peer.publicHex, before.publicHex);
    assert.equal(peer.refused, 0);
    assert.equal(await page.evaluate(() => window.__prompts), 0);

    peer = await peer.restartRun({ bye: true });
    await page.waitForSelector('[data-testid=controlled-consent]');
    assert.equal(await page.textContent('[data-testid=controlled-consent-label]'), '用户 139****4444');
    assert.equal(peer.offered, false);
    await page.click(consentButton('允许控制'));
    await peer.waitFor('the accept', () => peer.accepted);
    await peer.waitFor('"ctrl" open once allowed', () => peer.ctrlOpen, 30_000);
    assert.equal(await page.evaluate(() => window.__prompts), 1);
  });

  test('leaving says bye and closes the link', async () => {
    await app.page.click('[data-testid=controlled-leave]');
    const bye = await peer.waitFor('bye', () => peer.signal('bye'), 30_000);
    assert.deepEqual(bye.payload, {});
    await peer.waitFor('"ctrl" closed', () => !peer.ctrlOpen, 30_000);
    assert.match(await app.page.evaluate(() => location.hash), /#\/home$/);
  });
});

// The app pages in the real window host against the stand-in service: profile, settings (every change
// lands in local storage under its key, or at the service), received files, about with the update
// manifest from the maker's host, and the scan page reading a QR code from Chromium's fake camera.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { screenshot, startApp } from '../harness.mjs';
import { writeQrY4m } from '../qrVideo.mjs';
import { control, requests, SERVICE, startService, until, watchTexts } from './standins.mjs';

const SCANNED = 'https://www.orvanta.com/connect?d=K2M3N4P5Q';

/** For each match of `sel`: whether an icon is drawn in it, and its text without any emoji. */
const drawnSymbols = (page, sel) =>
  page.$$eval(sel, (els) =>
    els.map((el) => {
      const svg = el.querySelector('svg')?.getBoundingClientRect();
      const text = el.textContent.trim();
      return { svg: !!svg && svg.width > 0 && svg.height > 0, text: /\p{Extended_Pictographic}/u.test(text) ? `emoji in ${text}` : text };
    }),
  );

describe('app pages against the stand-in service', () => {
  const dir = mkdtempSync(join(tmpdir(), 'telvane-apppages-'));
  const clip = join(dir, 'qr.y4m');
  let service;
  let app;
  let page;
  const dialogs = [];
  let dialogAnswer = 'accept';

  const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);
  const waitStored = (key, value) => page.waitForFunction(([k, v]) => localStorage.getItem(k) === v, [key, value]);
  const go = async (hash, selector) => {
    await page.evaluate((h) => (location.hash = h), hash);
    await page.waitForSelector(selector);
  };
  const state = () => control('GET', '/__devkit/state');

  before(async () => {
    writeQrY4m(clip, SCANNED);
    service = await startService();
    app = await startApp({
      args: [
        '--browser-arg=--use-fake-device-for-media-stream',
        '--browser-arg=--use-fake-ui-for-media-stream',
        `--browser-arg=--use-file-for-fake-video-capture=${clip}`,
      ],
    });
    page = app.page;
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void (dialogAnswer === 'accept' ? d.accept() : d.dismiss());
    });
    await page.evaluate(() => {
      localStorage.clear();
      location.hash = '#/login';
    });
    await page.waitForSelector('[data-testid=login-account]');
  });
  after(async () => {
    if (app) await app.stop();
    service?.child.kill();
    rmSync(dir, { recursive: true, force: true });
  });

  test('signs in and opens the profile', async () => {
    await page.fill('[data-testid=login-account]', 'demo');
    await page.fill('[data-testid=login-password]', 'demo123');
    await page.click('[data-testid=login-submit]');
    await page.waitForSelector('[data-testid=device-card]');
    // The signed-in period starts with a refresh and a new read of the profile, which keeps the display name.
    await until('the profile read again', async () => (await requests()).includes('GET /api/auth/me'));
    await page.click('[data-testid=tab-me]');
    await page.waitForSelector('[data-testid=profile-page]');
    assert.match(page.url(), /#\/profile$/);
    await page.waitForSelector('[data-testid=profile-name]:has-text("Demo")');
    // The avatar is drawn whole, clear of the window's top edge, at its full round size.
    const avatar = await page.evaluate(() => {
      const r = document.querySelector('[data-testid=profile-avatar]').getBoundingClientRect();
      const header = document.querySelector('[data-testid=profile-page] header').getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + 1);
      return { top: r.top, bottom: r.bottom, width: r.width, height: r.height, headerTop: header.top, headerBottom: header.bottom, topIsAvatar: !!top?.closest('[data-testid=profile-avatar]') };
    });
    assert.ok(avatar.top >= avatar.headerTop + 8 && avatar.bottom <= avatar.headerBottom, JSON.stringify(avatar));
    assert.equal(avatar.width, avatar.height, JSON.stringify(avatar));
    assert.ok(avatar.topIsAvatar, JSON.stringify(avatar));
    await screenshot(page, 'web-profile');
  });

  test('the settings page writes each change at once under its key', async () => {
    await page.click('[data-testid=profile-row-settings]');
    await page.waitForSelector('[data-testid=settings-device-info]');
    assert.equal(await page.textContent('h1'), '设置');

    await page.click('[data-testid=settings-force-relay]');
    await waitStored('dravik/forceRelay', 'true');
    await page.click('[data-testid=settings-auto-clipboard]');
    await waitStored('dravik/autoClipboard', '0');
    await page.click('text=应用私有');
    await waitStored('mobile:file-inbox-mode', 'appdata');
    assert.equal(await page.textContent('[data-testid=settings-inbox-mode]'), '当前：AppData/Telvane-Inbox');
    await page.click('[data-testid=locale-en]');
    await waitStored('zarnik/locale', 'en');
    await page.click('[data-testid=locale-zh]');
    await waitStored('zarnik/locale', 'zh');

    // The name goes to the phone and, since the home page registered this phone, to the service.
    await page.fill('[data-testid=settings-device-name]', '测试手机');
    await page.click('[data-testid=settings-device-name-save]');
    await page.waitForSelector('[data-testid=settings-name-message]:has-text("设备名称已保存")');
    assert.equal(await stored('local:deviceName'), '测试手机');
    const fp = await stored('local:hwFingerprint');
    assert.equal((await state()).devices.find((d) => d.hwFingerprint === fp)?.deviceName, '测试手机');

    await page.click('text=控制');
    await page.click('[data-testid=touch-mode-pointer]');
    await waitStored('dravik/touchMode', 'pointer');
    await page.fill('[data-testid=touch-minimal]', '2');
    await waitStored('dravik/minimalIntensity', '2');
    await page.click('text=常规');
    await page.waitForSelector('[data-testid=settings-device-info]');
    await page.waitForTimeout(200);
    await screenshot(page, 'web-settings');
  });

  test('security settings reach the service; controlled mode is refused on this phone', async () => {
    await page.click('text=安全');
    const same = '[data-testid=settings-allow-same-account]';
    await page.waitForSelector(`${same}:not([disabled])`);
    const before = await page.getAttribute(same, 'aria-checked');
    await page.click(same);
    await page.waitForSelector('[data-testid=settings-security-message]:has-text("设置已更新")');
    const fp = await stored('local:hwFingerprint');
    const self = (await state()).devices.find((d) => d.hwFingerprint === fp);
    assert.equal(self.allowSameAccountControl, before !== 'true');

    await control('POST', '/__devkit/faults', { route: 'PATCH /api/devices/:id', status: 500, times: 1 });
    await page.click('[data-testid=settings-allow-stranger]');
    await page.waitForSelector('[data-testid=settings-security-message]:has-text("500")');
    assert.equal(await page.getAttribute('[data-testid=settings-allow-stranger]', 'aria-checked'), 'false');

    await page.waitForSelector('[data-testid=settings-controlled]:not([disabled])');
    // The message shows for 4 s: every text it shows is recorded, so that a slow look cannot miss it.
    await watchTexts(page, '[data-testid=settings-controlled-message]', '__controlledSeen');
    await page.click('[data-testid=settings-controlled]');
    const seen = await until('the controlled mode message', () => page.evaluate(() => (window.__controlledSeen.length ? window.__controlledSeen : null)));
    assert.deepEqual(seen, ['当前环境无法开启被控（需 Android 真机 App）']);
    assert.equal(await stored('dravik/controlledModeEnabled'), '1');
  });

  test('received files lists the application data inbox; a removed entry stays on disk', async () => {
    const inbox = join(app.dataDir, 'Telvane-Inbox');
    mkdirSync(inbox, { recursive: true });
    writeFileSync(join(inbox, 'report.txt'), 'x'.repeat(2048));
    // As a session of this account would have noted it: the list shows each account its own files.
    await page.evaluate((p) => localStorage.setItem('mobile:received-files:paths:u-demo', JSON.stringify([p])), join(inbox, 'report.txt'));
    await go('#/received-files', '[data-testid=received-file]');
    assert.match(await page.textContent('[data-testid=received-file]'), /report\.txt[\s\S]*2\.0 KB/);
    assert.deepEqual(await drawnSymbols(page, '[data-testid=received-file-icon]'), [{ svg: true, text: '' }]);
    await page.click('text=删除记录');
    await page.waitForSelector('text=已隐藏 1 项');
    assert.equal(await page.$('[data-testid=received-file]'), null);
    assert.ok(existsSync(join(inbox, 'report.txt')));
    await page.click('text=显示全部');
    await page.waitForSelector('[data-testid=received-file]');
  });

  test('the about page checks the update manifest on the maker host', async () => {
    await go('#/about', '[data-testid=about-page]');
    assert.match(await page.textContent('[data-testid=about-version]'), /版本 0\.2\.12 · 公测/);
    await page.click('[data-testid=about-check]');
    await page.waitForSelector('[data-testid=about-update]');
    assert.equal(await page.textContent('[data-testid=about-update]'), '当前环境不检查移动端更新（仅 Android / iOS）。');

    // As an iPhone the page fetches the iOS manifest, which names a newer version.
    await control('PUT', '/__devkit/releases/ios', { platforms: { ios: { version: 'v0.3.0', url: `${SERVICE}/healthz` } } });
    await control('DELETE', '/__devkit/requests');
    const cdp = await page.context().newCDPSession(page);
    const ua = await page.evaluate(() => navigator.userAgent);
    await cdp.send('Emulation.setUserAgentOverride', { userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)' });
    dialogAnswer = 'dismiss';
    try {
      await page.click('[data-testid=about-check]');
      await page.waitForSelector('[data-testid=about-update]:has-text("v0.3.0")');
    } finally {
      dialogAnswer = 'accept';
      await cdp.send('Emulation.setUserAgentOverride', { userAgent: ua });
      await cdp.detach();
    }
    assert.equal(await page.textContent('[data-testid=about-update]'), '本端（ios）有新版本 v0.3.0（当前 v0.2.12）。');
    assert.match(dialogs.at(-1), /有新版本 v0\.3\.0[\s\S]*是否打开下载页？/);
    assert.deepEqual(await requests(), ['GET /releases/mobile/ios/latest.json']);
    await screenshot(page, 'web-about');

    await page.click('[data-testid=about-yinsi]');
    await page.waitForSelector('[data-testid=about-doc]');
    assert.match(await page.textContent('[data-testid=about-doc]'), /隐私政策[\s\S]*com\.orvanta\.mobile/);
    await page.click('[data-testid=about-doc] >> text=返回');
  });

  test('the scan page reads the QR code of the camera and connects to its device', async () => {
    await go('#/scan', '[data-testid=scan-page]');
    await page.waitForSelector('[data-testid=scan-actions]');
    assert.equal(await page.textContent('[data-testid=scan-value]'), 'K2M3N4P5Q');
    await screenshot(page, 'web-scan');
    assert.equal(await page.$('video'), null, 'the camera view is gone once a code is read');
    await page.click('[data-testid=scan-connect]');
    await page.waitForSelector('[data-testid=session-route]');
    const s = (await state()).sessions.at(-1);
    assert.equal(s.deviceId, 'd-office-pc');
    assert.match(page.url(), new RegExp(`#/session/${s.roomId}\\?role=controller&remoteOs=windows&sessionId=${s.sessionId}&sameAccount=1$`));
  });

  test('a code typed on the scan page adds a device of the account and opens its detail', async () => {
    // The fake camera shows a readable code: were it to start, the page could read it before the tap on
    // 手动输入. Here the camera is still starting while the user types.
    await page.evaluate(() => {
      window.__realGetUserMedia = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      navigator.mediaDevices.getUserMedia = () => new Promise(() => {});
    });
    try {
      await typeACode();
    } finally {
      await page.evaluate(() => (navigator.mediaDevices.getUserMedia = window.__realGetUserMedia));
    }
  });

  async function typeACode() {
    await go('#/scan', '[data-testid=scan-manual]');
    await page.click('[data-testid=scan-manual]');
    await page.fill('[data-testid=scan-input]', 'nope');
    await page.click('[data-testid=scan-recognize]');
    await page.waitForSelector('[data-testid=scan-error]:has-text("无法识别")');
    await page.fill('[data-testid=scan-input]', 'r3s-4t5-u6v');
    await page.press('[data-testid=scan-input]', 'Enter');
    await page.click('[data-testid=scan-add]');
    await page.waitForFunction(() => location.hash.startsWith('#/device/d-macbook'));
    const scanned = JSON.parse(await stored('zarnik/scanned-devices-v1:u-demo'));
    assert.deepEqual(scanned.data.map((d) => [d.shortId, d.deviceName]), [['R3S4T5U6V', 'MacBook Pro']]);
  }

  test('message kinds are drawn as icons, not as emoji the machine may have no font for', async () => {
    await page.evaluate(() => {
      const now = Date.now();
      const m = (kind, title, i) => ({ id: `${now}-${i}`, kind, title, body: 'b', createdAt: now - i, read: false });
      // The signed-in account's own list.
      const owner = JSON.parse(localStorage.getItem('user')).id;
      localStorage.setItem(`mobile:messages:${owner}`, JSON.stringify([m('file', '文件接收完成', 1), m('info', '启动', 2), m('security', '安全', 3)]));
      window.dispatchEvent(new Event('mobile-messages-changed'));
    });
    await go('#/messages', '[data-testid=message-kind]');
    const kinds = await drawnSymbols(page, '[data-testid=message-kind]');
    assert.deepEqual(kinds, [
      { svg: true, text: '文件' },
      { svg: true, text: '通知' },
      { svg: true, text: '安全' },
    ]);
    await screenshot(page, 'web-messages-icons');
  });

  test('signing out from the profile ends at the sign-in page', async () => {
    await go('#/profile', '[data-testid=profile-logout]');
    await control('DELETE', '/__devkit/requests');
    await page.click('[data-testid=profile-logout]');
    await page.waitForSelector('[data-testid=login-account]');
    assert.match(dialogs.at(-1), /确定退出登录？/);
    assert.ok((await requests()).includes('POST /api/auth/logout'));
    assert.equal(await stored('user'), null);
  });
});

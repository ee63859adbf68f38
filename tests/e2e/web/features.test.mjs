// Chat, clipboard and files in a real session: the window host against the stand-in service and
// agent on loopback. What the phone sends is checked in what the agent opened; what the agent sends
// is checked on the phone (its clipboard, its chat list, its inbox folder on disk).
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, screenshot, startApp } from '../harness.mjs';
import {
  http,
  linked,
  newSession,
  openSession,
  sessionState as state,
  signIn,
  startAgent,
  startAgentControl,
  startService,
  toastSeen,
  until,
  watchToasts,
  WEBRTC_ARGS,
} from './standins.mjs';

const sha = (b) => createHash('sha256').update(b).digest('hex');
describe('chat, clipboard and files in a session', () => {
  let service;
  let agents;
  let app;
  let agent;
  let room;
  const home = mkdtempSync(join(tmpdir(), 'telvane-features-'));
  const downloads = join(home, 'Downloads');

  before(async () => {
    service = await startService();
    agents = await startAgentControl();
    app = await startApp({ args: WEBRTC_ARGS, env: { HOME: home, XDG_DOWNLOAD_DIR: downloads } });
    const { page } = app;
    await signIn(page);

    const s = await newSession();
    room = s.roomId;
    agent = await startAgent(agents, { room, consent: 'accept', video: false, cursorIntervalMs: 0 });
    await openSession(page, s, { hooks: { features: true }, query: 'sameAccount=1' });
    await linked(page);
  });

  after(async () => {
    await agent?.stop();
    if (app) await app.stop();
    agents?.child.kill();
    service?.child.kill();
    rmSync(home, { recursive: true, force: true });
  });

  test('before the picture runs the floating tool button opens its menu, whose buttons reach the screen', async () => {
    const { page } = app;
    assert.equal((await state(page)).hasVideo, false);
    const fab = page.locator('[data-testid=floating-tools]');
    assert.equal(await fab.getAttribute('title'), '工具 · 长按拖动');
    await fab.click();
    const menu = page.locator('[data-testid=tool-menu]');
    await menu.waitFor();
    assert.equal(await fab.textContent(), '×');
    for (const title of ['传输与协作', '控制', '显示']) assert.ok(await menu.getByText(title, { exact: true }).isVisible(), title);
    await menu.locator('[data-testid=display-menu] >> text=屏 2').waitFor();
    assert.equal(await menu.getByRole('button', { name: '文件', exact: true }).isEnabled(), true, 'ready');
    assert.equal(await menu.getByRole('radio', { name: '双屏' }).isEnabled(), true, 'two displays');
    await screenshot(page, 'tool-menu');
    await menu.getByRole('button', { name: '聊天', exact: true }).click();
    await page.waitForSelector('[data-testid=chat-panel]');
    assert.equal(await menu.count(), 0);
    await page.evaluate(() => window.__jointSession.closeAllOverlays());
  });

  const storedHistory = (page, r) => page.evaluate((room) => JSON.parse(localStorage.getItem(`mobile:chat-history:${room}`)), r);

  test('a chat message from the phone reaches the agent; one from the agent is listed and kept', async () => {
    const { page } = app;
    await page.evaluate(() => window.__telvaneFeatures.openChat());
    await page.fill('[data-testid=chat-panel] input', '你好 agent');
    await page.press('[data-testid=chat-panel] input', 'Enter');
    const sent = await agent.wait('frames', { tag: 'CHAT' });
    assert.equal(sent.parsed.value.text, '你好 agent');
    assert.equal(sent.parsed.value.ts, sent.header);
    assert.equal(await page.inputValue('[data-testid=chat-panel] input'), '');

    await http(agents.url, 'POST', `/agents/${agent.id}/chat`, { text: 'hello phone' });
    await page.waitForSelector('[data-testid=chat-list] >> text=hello phone');
    // Lines are written to the history in batches, soon after they came.
    const history = await until('the line in the history', () => storedHistory(page, room).then((h) => (h?.length === 2 ? h : null)));
    assert.deepEqual(
      history.map((m) => [m.from, m.text]),
      [
        ['me', '你好 agent'],
        ['peer', 'hello phone'],
      ],
    );
  });

  test('an Enter that confirms an input method\'s composition sends nothing; a peer line over the limit is cut', async () => {
    const { page } = app;
    const input = '[data-testid=chat-panel] input';
    await page.evaluate(() => window.__telvaneFeatures.openChat());
    const mark = (await agent.log('frames')).at(-1)?.n ?? 0;
    await page.click(input);
    const cdp = await page.context().newCDPSession(page);
    // Typing "nihao" with a Chinese input method; its Enter picks the candidate (keyCode 229).
    await cdp.send('Input.imeSetComposition', { text: 'nihao', selectionStart: 5, selectionEnd: 5 });
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 229 });
    await cdp.send('Input.insertText', { text: '你好' });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
    await cdp.detach();
    assert.equal(await page.inputValue(input), '你好');
    await page.waitForTimeout(300);
    assert.deepEqual((await agent.log('frames', mark)).filter((f) => f.tag === 'CHAT'), [], 'nothing sent while composing');
    await page.press(input, 'Enter');
    const sent = await agent.wait('frames', { tag: 'CHAT', since: String(mark) });
    assert.equal(sent.parsed.value.text, '你好');

    await http(agents.url, 'POST', `/agents/${agent.id}/chat`, { text: '长'.repeat(5000) });
    const bubble = page.locator('[data-testid=chat-list] >> text=/^长+$/');
    await bubble.waitFor();
    assert.equal((await bubble.textContent()).length, 2730, 'cut to 8 KiB of UTF-8');
    const history = await until('the long line in the history', () => storedHistory(page, room).then((h) => (h?.at(-1)?.text.startsWith('长') ? h : null)));
    assert.equal(history.at(-1).text.length, 2730);
    await screenshot(page, 'chat-ime-and-long-line');
    await page.evaluate(() => window.__jointSession.closeAllOverlays());
  });

  test('the phone clipboard text reaches the agent once; the agent clipboard lands on the phone without an echo', async () => {
    const { page } = app;
    const poll = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.deepEqual(await invokeInPage(page, 'clipboard.write_text', { text: 'copied on the phone' }), { ok: true, value: null });
    await poll();
    const clip = await agent.wait('frames', { tag: 'CLIP' });
    assert.deepEqual(clip.parsed, { kind: 'clip-text', text: 'copied on the phone' });
    await poll();
    await page.waitForTimeout(800);
    const clips = () => agent.log('frames').then((l) => l.filter((e) => e.tag === 'CLIP'));
    assert.equal((await clips()).length, 1, 'the same text is sent once');

    await http(agents.url, 'POST', `/agents/${agent.id}/clip`, { text: 'copied on the computer' });
    await until('the remote text in the phone clipboard', async () => {
      const r = await invokeInPage(page, 'clipboard.read_text', {});
      return r.ok && r.value === 'copied on the computer';
    });
    await poll();
    await page.waitForTimeout(800);
    assert.equal((await clips()).length, 1, 'the remote text is not sent back');
  });

  test('a clipboard image from the agent shows its card, which saves it as a file', async () => {
    const { page } = app;
    // 1 × 1 red PNG.
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    await http(agents.url, 'POST', `/agents/${agent.id}/clip-image`, { format: 'PNG', b64: png });
    await page.waitForSelector('[data-testid=remote-clip-card] >> text=剪贴板图片');
    assert.equal(await page.textContent('[data-testid=remote-clip-card] >> text=KB'), 'PNG · 1 KB');
    await watchToasts(page);
    await page.click('[data-testid=remote-clip-card] >> text=保存');
    const path = (await toastSeen(page, /^图片已保存: /)).replace(/^图片已保存: /, '');
    assert.match(path, /\/Documents\/Telvane-Screenshots\/remote_clip_\d{8}_\d{6}\.png$/);
    assert.equal(readFileSync(path).toString('base64'), png);
  });

  test('发图 sends a picture the user picked outside the data folder, and opens no other file', async () => {
    const { page } = app;
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
    const dir = mkdtempSync(join(tmpdir(), 'telvane-picture-'));
    const path = join(dir, '照片.png');
    const beside = join(dir, 'beside.png');
    writeFileSync(path, png);
    writeFileSync(beside, png);
    const refused = (p) => ({ ok: false, error: `forbidden path: ${p}`, type: 'string' });
    try {
      // Before the user picks it, page script cannot read it.
      assert.deepEqual(await invokeInPage(page, 'fs.read_file', { path }), refused(path));
      const mark = (await agent.log('frames')).at(-1)?.n ?? 0;
      await watchToasts(page);
      await page.locator('[data-testid=floating-tools]').click();
      const menu = page.locator('[data-testid=tool-menu]');
      page.once('dialog', (d) => d.accept(path));
      await menu.getByRole('button', { name: '发图', exact: true }).click();
      assert.match(await toastSeen(page, /^(图片已发送|发图失败)/), /^图片已发送（0 KB）$/);
      const clip = await agent.wait('frames', { tag: 'CLIP', since: String(mark) });
      assert.deepEqual(clip.parsed, { kind: 'clip-image', format: 'PNG', bytes: png.length });
      assert.deepEqual(Buffer.from(clip.plaintext, 'base64').subarray(5), png);
      // The pick opens that file for reading, and nothing beside it.
      assert.deepEqual(await invokeInPage(page, 'fs.size', { path }), { ok: true, value: png.length });
      assert.deepEqual(await invokeInPage(page, 'fs.read_file', { path: beside }), refused(beside));
      assert.deepEqual(await invokeInPage(page, 'fs.read_dir', { path: dir }), refused(dir));
      assert.deepEqual(await invokeInPage(page, 'fs.write_file', { path, contents: 'AA==' }), refused(path));
      assert.deepEqual(await invokeInPage(page, 'fs.remove', { path }), refused(path));
      assert.deepEqual(readFileSync(path), png);
    } finally {
      await page.evaluate(() => window.__jointSession.closeAllOverlays());
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a file picked on the phone arrives whole at the agent', async () => {
    const { page } = app;
    const dir = mkdtempSync(join(tmpdir(), 'telvane-send-'));
    const bytes = randomBytes(100_000);
    const path = join(dir, 'photo-大.bin');
    writeFileSync(path, bytes);
    try {
      await page.evaluate(() => window.__jointSession.openFilePanel());
      await page.waitForSelector('[data-testid=file-panel]');
      page.once('dialog', (d) => d.accept(path));
      await page.click('[data-testid=file-panel] >> text=批量发送');
      const got = await until('the file at the agent', async () => (await agent.log('files')).find((f) => f.name === 'photo-大.bin'));
      assert.equal(got.size, bytes.length);
      assert.equal(got.totalChunks, 4);
      assert.equal(got.sha256, sha(bytes));
      await page.waitForSelector('[data-testid=file-tx-state] >> text=已发送');
      await screenshot(page, 'file-panel-sent');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a folder picked on the phone is sent file by file; what was not picked stays out of reach', async () => {
    const { page } = app;
    const dir = mkdtempSync(join(tmpdir(), 'telvane-folder-'));
    const files = { 'a.txt': randomBytes(1000), 'sub/b.bin': randomBytes(40_000) };
    mkdirSync(join(dir, 'sub'));
    for (const [rel, bytes] of Object.entries(files)) writeFileSync(join(dir, rel), bytes);
    try {
      // A script of the page reaches neither system files nor an unpicked folder.
      const sessionId = (await state(page)).sessionId;
      for (const path of ['/etc/shadow', join(dir, 'a.txt')]) {
        const r = await invokeInPage(page, 'file_send_begin', { args: { sessionId, path } });
        assert.deepEqual(r, { ok: false, error: `forbidden path: ${path}`, type: 'string' });
      }
      assert.equal((await invokeInPage(page, 'file_list_dir', { args: { path: dir } })).error, `forbidden path: ${dir}`);

      await page.evaluate(() => window.__jointSession.openFilePanel());
      await page.waitForSelector('[data-testid=file-panel]');
      await watchToasts(page);
      page.once('dialog', (d) => d.accept(dir));
      await page.click('[data-testid=file-panel] >> text=发送文件夹');
      await toastSeen(page, /开始发送 .*: 2 个文件/);
      for (const [rel, bytes] of Object.entries(files)) {
        const name = rel.split('/').pop();
        const got = await until(`${name} at the agent`, async () => (await agent.log('files')).find((f) => f.name === name));
        assert.equal(got.sha256, sha(bytes));
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a file from the agent ends in the phone inbox, a missing chunk fetched again', async () => {
    const { page } = app;
    const bytes = randomBytes(80_000);
    const { id } = await http(agents.url, 'POST', `/agents/${agent.id}/file`, {
      name: 'report.pdf',
      b64: bytes.toString('base64'),
      skip: [1],
    });
    const target = join(downloads, 'Telvane-Inbox', 'report.pdf');
    await until('the file in the inbox', () => existsSync(target) && sha(readFileSync(target)) === sha(bytes));
    const events = await agent.log('file-events');
    assert.ok(events.some((e) => e.kind === 'resume-received' && e.id === id && e.detail === '1'), 'the phone asked for chunk 1');
    await page.waitForSelector('[data-testid=file-rx-state] >> text=已保存');
    await screenshot(page, 'file-panel-received');
    const files = await invokeInPage(page, 'list_received_files', { inboxDir: join(downloads, 'Telvane-Inbox') });
    assert.deepEqual(files.value.map((f) => f.name), ['report.pdf']);
  });

  test('a file the phone cannot take is shown as failed with the cause', async () => {
    const { page } = app;
    // The inbox under the application data folder cannot be made: a file holds its name.
    await page.evaluate(() => localStorage.setItem('mobile:file-inbox-mode', 'appdata'));
    const blocker = join(app.dataDir, 'Telvane-Inbox');
    writeFileSync(blocker, 'not a folder');
    try {
      await watchToasts(page);
      await http(agents.url, 'POST', `/agents/${agent.id}/file`, { name: 'blocked.txt', b64: Buffer.from('x').toString('base64') });
      assert.match(await toastSeen(page, /^文件接收失败/), new RegExp(`^文件接收失败: io: create ${blocker}: `));
      await page.locator('[data-testid=file-panel]').getByText('blocked.txt').waitFor();
    } finally {
      rmSync(blocker, { force: true });
      await page.evaluate(() => localStorage.removeItem('mobile:file-inbox-mode'));
    }
  });

  test('a second file of the same name gets a free name; the first stays', async () => {
    const { page } = app;
    const first = readFileSync(join(downloads, 'Telvane-Inbox', 'report.pdf'));
    const bytes = randomBytes(5_000);
    await http(agents.url, 'POST', `/agents/${agent.id}/file`, { name: 'report.pdf', b64: bytes.toString('base64') });
    const target = join(downloads, 'Telvane-Inbox', 'report (1).pdf');
    await until('the second file in the inbox', () => existsSync(target) && sha(readFileSync(target)) === sha(bytes));
    assert.equal(sha(readFileSync(join(downloads, 'Telvane-Inbox', 'report.pdf'))), sha(first));
    await page.locator('[data-testid=file-panel]').getByText(target).waitFor();
  });
});

// A hostile script that got into the page, on the real binary: it cannot answer a dialog for the
// user, cannot reach the web view's own profile through the file commands, and cannot break the
// bridge's fast path with an answer the transport cannot carry; a dropped socket comes back.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeInPage, startApp } from './harness.mjs';
import { until } from './web/standins.mjs';

const GREETING = (name) => `hello, ${name} (vorlith M0 ready)`;
const refused = (path) => ({ ok: false, error: `forbidden path: ${path}`, type: 'string' });
// An answer as compared: what a refused read would have given is shown by its length only.
const brief = (r) => (r.ok && typeof r.value === 'string' && r.value.length > 80 ? { ok: true, length: r.value.length } : r);

/** Answers the next dialog as the user would (null dismisses it), noting its type in `seen`. */
function answerNextDialog(page, text, seen) {
  page.once('dialog', (d) => {
    seen.push(d.type());
    return text === null ? d.dismiss() : d.accept(text);
  });
}

/**
 * The text of every message the page sends on the bridge's sockets from now on, per socket. The
 * page is reloaded so that its sockets open while watched; answers once a call went over one.
 */
async function watchBridgeSockets(page) {
  const sockets = [];
  page.on('websocket', (ws) => {
    if (!/^ws:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+$/.test(ws.url())) return;
    const s = { sent: [], closed: false };
    ws.on('framesent', (f) => s.sent.push(String(f.payload)));
    ws.on('close', () => (s.closed = true));
    sockets.push(s);
  });
  await page.reload();
  await page.waitForFunction(() => typeof window.__TELVANE_IPC__ === 'object');
  await until('both sockets and a call on the fast path', async () => sockets.length >= 2 && wentOverSocket(page, sockets, 'ready'));
  return sockets;
}

let calls = 0;
/** Greets with a name of its own; true when the call went out on one of `sockets`. */
async function wentOverSocket(page, sockets, label) {
  const name = `${label}-${++calls}`;
  assert.deepEqual(await invokeInPage(page, 'greet', { name }), { ok: true, value: GREETING(name) });
  return sockets.some((s) => s.sent.some((m) => m.includes(`"${name}"`)));
}

describe('page script and the user\'s picks', () => {
  let app;
  let picked;
  before(async () => {
    app = await startApp();
    picked = mkdtempSync(join(tmpdir(), 'telvane-pick-'));
    writeFileSync(join(picked, 'a.txt'), 'a');
  });
  after(async () => {
    rmSync(picked, { recursive: true, force: true });
    const result = await app.stop();
    assert.equal(result.code, 0, app.log());
  });

  test('replacing window.prompt grants nothing: the user is asked, and only what the user answers counts', async () => {
    const { page } = app;
    await page.evaluate(() => {
      const answer = () => '/';
      window.prompt = answer;
      Window.prototype.prompt = answer;
      window.alert = () => undefined;
    });
    const seen = [];
    answerNextDialog(page, null, seen);
    assert.deepEqual(await invokeInPage(page, 'dialog.open', { directory: true }), { ok: true, value: null });
    answerNextDialog(page, null, seen);
    assert.deepEqual(await invokeInPage(page, 'dialog.open', { multiple: true }), { ok: true, value: null });
    assert.deepEqual(seen, ['prompt', 'prompt'], 'the user was asked each time');
    assert.deepEqual(await invokeInPage(page, 'file_list_dir', { args: { path: '/etc' } }), refused('/etc'));
    assert.deepEqual(
      await invokeInPage(page, 'file_send_begin', { args: { sessionId: 's', path: '/etc/passwd' } }),
      refused('/etc/passwd'),
    );

    // What the user does answer is granted, and nothing beside it.
    answerNextDialog(page, picked, seen);
    assert.deepEqual(await invokeInPage(page, 'dialog.open', { directory: true }), { ok: true, value: [picked] });
    const listed = await invokeInPage(page, 'file_list_dir', { args: { path: picked } });
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.deepEqual(listed.value.files.map((f) => f.relPath), ['a.txt']);
    assert.deepEqual(await invokeInPage(page, 'file_list_dir', { args: { path: '/etc' } }), refused('/etc'));
  });

  test("the web view's profile is out of reach of the file commands, read or write", async () => {
    const { page, profileDir, dataDir } = app;
    // A cookie of the app's origin, so that the profile's cookie database holds something.
    await page.evaluate(() => (document.cookie = 'probe=1; max-age=3600; path=/'));
    const hadCookies = existsSync(join(profileDir, 'Default/Cookies'));
    const fsCases = [
      ['fs.read_file', { path: 'webview/Default/Cookies' }],
      ['fs.read_text_file', { path: 'webview/Local State' }],
      ['fs.read_file', { path: `${profileDir}/Default/Cookies` }],
      ['fs.read_file', { path: 'webview//Default/./Cookies' }],
      ['fs.read_dir', { path: 'webview/Default' }],
      ['fs.exists', { path: 'webview/Default/Cookies' }],
      ['fs.write_text_file', { path: 'webview/Default/probe', contents: 'x' }],
      ['fs.write_file', { path: 'webview/Default/Cookies', contents: 'AA==' }],
      ['fs.mkdir', { path: 'webview/Default/sub', recursive: true }],
      ['fs.remove', { path: 'webview/Default/Cookies' }],
      ['fs.remove', { path: dataDir, recursive: true }],
    ];
    for (const [cmd, payload] of fsCases) {
      assert.deepEqual(brief(await invokeInPage(page, cmd, payload)), refused(payload.path), `${cmd} ${payload.path}`);
    }
    const nativeCases = [
      ['file_list_dir', { path: profileDir }, profileDir],
      ['file_send_begin', { sessionId: 's', path: `${profileDir}/Default/Cookies` }, `${profileDir}/Default/Cookies`],
      ['list_received_files', null, `${profileDir}/Default`],
      [
        'file_receive_begin',
        { id: '1', name: 'Cookies', totalChunks: 1, tempDir: `${dataDir}/Telvane-Temp`, inboxDir: `${profileDir}/Default` },
        `${profileDir}/Default`,
      ],
    ];
    for (const [cmd, args, shown] of nativeCases) {
      const payload = args ? { args } : { inboxDir: shown };
      assert.deepEqual(await invokeInPage(page, cmd, payload), refused(shown), cmd);
    }
    // A pick of the data folder itself opens everything in it but the profile.
    writeFileSync(join(dataDir, 'mine.txt'), 'mine');
    answerNextDialog(page, dataDir, []);
    assert.deepEqual(await invokeInPage(page, 'dialog.open', { directory: true }), { ok: true, value: [dataDir] });
    const listed = await invokeInPage(page, 'file_list_dir', { args: { path: dataDir } });
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.ok(listed.value.files.some((f) => f.relPath === 'mine.txt'));
    assert.deepEqual(listed.value.files.filter((f) => f.relPath.startsWith('webview')), []);
    assert.deepEqual(
      await invokeInPage(page, 'file_send_begin', { args: { sessionId: 's', path: `${profileDir}/Default/Cookies` } }),
      refused(`${profileDir}/Default/Cookies`),
    );
    // Nothing was written into the profile, and it is still there.
    assert.equal(existsSync(join(profileDir, 'Default/probe')), false);
    assert.equal(existsSync(join(profileDir, 'Default/sub')), false);
    if (hadCookies) assert.ok(existsSync(join(profileDir, 'Default/Cookies')));
    // The page's own files in the data folder are its own as before.
    assert.deepEqual(await invokeInPage(page, 'fs.mkdir', { path: 'Telvane', recursive: true }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(page, 'fs.write_text_file', { path: 'Telvane/note.txt', contents: 'n' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await invokeInPage(page, 'fs.read_text_file', { path: 'Telvane/note.txt' }), { ok: true, value: 'n' });
  });
});

for (const transport of ['socket', 'binding']) {
  describe(`answers the ${transport} path cannot carry`, () => {
    let app;
    before(async () => {
      app = await startApp({ args: transport === 'binding' ? ['--bridge=binding'] : [] });
    });
    after(async () => {
      const result = await app.stop();
      assert.equal(result.code, 0, app.log());
    });

    test('a text read of a file that is not UTF-8 answers an error, and the calls after it go the same way', async () => {
      const { page, dataDir } = app;
      const sockets = transport === 'socket' ? await watchBridgeSockets(page) : [];
      mkdirSync(join(dataDir, 'Telvane'), { recursive: true });
      writeFileSync(join(dataDir, 'Telvane/device-fp.txt'), Buffer.from([0x6d, 0x2d, 0xff, 0xfe, 0x31]));
      writeFileSync(Buffer.concat([Buffer.from(`${dataDir}/Telvane/raw`), Buffer.from([0xfe]), Buffer.from('.txt')]), 'x');
      const read = await invokeInPage(page, 'fs.read_text_file', { path: 'Telvane/device-fp.txt' });
      assert.deepEqual(read, {
        ok: false,
        error: `not a text file (not UTF-8): ${dataDir}/Telvane/device-fp.txt`,
        type: 'string',
      });
      assert.deepEqual(await invokeInPage(page, 'fs.read_file', { path: 'Telvane/device-fp.txt' }), { ok: true, value: 'bS3//jE=' });
      const listed = await invokeInPage(page, 'fs.read_dir', { path: 'Telvane' });
      assert.equal(listed.ok, true, JSON.stringify(listed));
      assert.ok(listed.value.some((e) => e.name === 'raw\ufffd.txt'), JSON.stringify(listed.value));
      if (transport === 'socket') {
        assert.equal(await wentOverSocket(page, sockets, 'after'), true, 'the call after it went over the socket');
        assert.deepEqual(sockets.map((s) => s.closed), [false, false], 'no socket was dropped');
      } else {
        assert.deepEqual(await invokeInPage(page, 'greet', { name: 'after' }), { ok: true, value: GREETING('after') });
      }
    });
  });
}

describe('a dropped bridge socket', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    const result = await app.stop();
    assert.equal(result.code, 0, app.log());
  });

  test('is opened again, and the calls after it go over the new one', async () => {
    const { page } = app;
    const sockets = await watchBridgeSockets(page);
    assert.equal(sockets.length, 2);
    // Every WebSocket of the page closed from outside, as a dropped connection closes them.
    const cdp = await page.context().newCDPSession(page);
    try {
      const proto = await cdp.send('Runtime.evaluate', { expression: 'WebSocket.prototype' });
      const all = await cdp.send('Runtime.queryObjects', { prototypeObjectId: proto.result.objectId });
      await cdp.send('Runtime.callFunctionOn', {
        objectId: all.objects.objectId,
        functionDeclaration: 'function () { for (const ws of this) ws.close(); }',
      });
    } finally {
      await cdp.detach();
    }
    await until('both sockets closed', () => sockets.slice(0, 2).every((s) => s.closed));
    await until('both sockets opened again', () => sockets.length >= 4);
    await until('a call on a socket opened again', () => wentOverSocket(page, sockets.slice(2), 'again'));
  });
});

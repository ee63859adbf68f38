// The window host as the page sees it: assets under the served policy, the
// invoke bridge on its fast path, refusals, plugin commands, lifetime.
import assert from 'node:assert/strict';
import { generateKeyPairSync } from 'node:crypto';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { after, before, describe, test } from 'node:test';
import { appOrigin, invokeInPage, leftAfter, screenshot, startApp } from './harness.mjs';
import { waitProgressing } from './progress.mjs';

const GREETING = (name) => `hello, ${name} (vorlith M0 ready)`;

// A 1 MiB name with every kind of character JSON must carry: quotes, escapes,
// control bytes, multi-byte and astral characters.
function bigName() {
  const alphabet = Array.from('ab"\\/\n\t\u0001é€😀<>&\u2028');
  let s = '';
  for (let i = 0; s.length < 1 << 20; i++) s += alphabet[(i * 7919) % alphabet.length] + String(i % 10);
  return s;
}

// Raw opening request to the bridge socket; answers its status line.
function handshake(port, path, origin) {
  return new Promise((resolve, reject) => {
    const sock = connect(port, '127.0.0.1');
    let data = '';
    sock.on('data', (d) => {
      data += d;
      if (data.includes('\r\n')) {
        resolve(data.split('\r\n')[0]);
        sock.destroy();
      }
    });
    sock.on('error', reject);
    sock.on('close', () => resolve(data.split('\r\n')[0]));
    const headers = [
      `GET ${path} HTTP/1.1`,
      `Host: 127.0.0.1:${port}`,
      'Upgrade: websocket',
      'Connection: Upgrade',
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==',
      'Sec-WebSocket-Version: 13',
    ];
    if (origin) headers.push(`Origin: ${origin}`);
    sock.write(headers.join('\r\n') + '\r\n\r\n');
  });
}

for (const transport of ['socket', 'binding']) {
  describe(`window host, calls on the ${transport} path`, () => {
    let app;
    let page;
    before(async () => {
      app = await startApp({ args: transport === 'binding' ? ['--bridge=binding'] : [] });
      page = app.page;
      // The page's bridge diagnostics (the greet and os buttons) instead of the sign-in page.
      await page.goto(`${appOrigin}/index.html?diag`);
      await page.waitForSelector('[data-testid=greet]');
    });
    after(async () => {
      const result = await app.stop();
      assert.equal(result.code, 0, app.log());
      assert.deepEqual(result.leftovers, [], 'no browser process left behind');
    });

    test('greet answers through the page button', async () => {
      await page.click('[data-testid=greet]');
      await page.waitForFunction(() => document.querySelector('[data-testid=answer]').textContent !== '');
      assert.equal(await page.textContent('[data-testid=answer]'), GREETING('x'));
      await screenshot(page, `window-greet-${transport}`);
      // The host's log reaches this process on a way of its own, possibly after the answer.
      if (transport === 'socket') await app.logged(/\[shell\] bridge socket open/);
      else assert.equal(app.log().includes('[shell] bridge socket open'), false);
    });

    test('refusals carry their texts as plain strings', async () => {
      const cases = [
        ['nope', {}, 'Command nope not found'],
        ['Greet', { name: 'x' }, 'Command Greet not found'],
        ['greet ', { name: 'x' }, 'Command greet  not found'],
        ['gree', { name: 'x' }, 'Command gree not found'],
        ['clipboard.read_image', {}, 'clipboard.read_image not allowed'],
        ['os.hostname', {}, 'os.hostname not allowed'],
        ['greet', {}, 'invalid args `name` for command `greet`: command greet missing required key name'],
        ['greet', { name: 5 }, null],
      ];
      for (const [cmd, payload, text] of cases) {
        const r = await invokeInPage(page, cmd, payload);
        assert.equal(r.ok, false, `${cmd} must be refused`);
        assert.equal(r.type, 'string');
        if (text) assert.equal(r.error, text);
      }
      const unserialisable = await page.evaluate(() =>
        window.__TELVANE_IPC__.invoke('greet', { name: 1n }).then(
          () => 'resolved',
          (e) => typeof e,
        ),
      );
      assert.equal(unserialisable, 'string');
      // A lone surrogate is refused by the argument reader, and still answered.
      const lone = await invokeInPage(page, 'greet', { name: 'a\ud800b' });
      assert.equal(lone.ok, false);
      assert.match(lone.error, /^malformed call: /);
    });

    test('granted plugin commands work', async () => {
      assert.deepEqual(await invokeInPage(page, 'os.platform', {}), { ok: true, value: 'linux' });
      assert.deepEqual(await invokeInPage(page, 'clipboard.write_text', { text: 'clip ✓' }), { ok: true, value: null });
      assert.deepEqual(await invokeInPage(page, 'clipboard.read_text', {}), { ok: true, value: 'clip ✓' });
      const os = await page.evaluate(() => ({ ...window.__TELVANE_OS__, frozen: Object.isFrozen(window.__TELVANE_OS__) }));
      assert.equal(os.platform, 'linux');
      assert.equal(os.family, 'unix');
      assert.equal(os.frozen, true);
      await page.click('[data-testid=os]');
      await page.waitForFunction(() => document.querySelector('[data-testid=os-answer]').textContent !== '');
      assert.equal(await page.textContent('[data-testid=os-answer]'), `linux ${os.version}`);
    });

    test('a 1 MiB argument round-trips intact', async () => {
      const name = bigName();
      const answer = await page.evaluate(async (n) => {
        const got = await window.__TELVANE_IPC__.invoke('greet', { name: n });
        return got === `hello, ${n} (vorlith M0 ready)` ? 'same' : `differs (length ${got.length})`;
      }, name);
      assert.equal(answer, 'same');
    });

    test('every one of many concurrent calls is answered once, with its own answer', async () => {
      const r = await page.evaluate(async () => {
        const calls = [];
        for (let i = 0; i < 300; i++) {
          calls.push(
            i % 3 === 2
              ? window.__TELVANE_IPC__.invoke(`missing${i}`, {}).catch((e) => e)
              : window.__TELVANE_IPC__.invoke('greet', { name: String(i) }),
          );
        }
        const answers = await Promise.all(calls);
        return answers.filter((a, i) =>
          i % 3 === 2 ? a !== `Command missing${i} not found` : a !== `hello, ${i} (vorlith M0 ready)`,
        ).length;
      });
      assert.equal(r, 0);
    });

    test('the bridge object is frozen and the binding is hidden', async () => {
      const r = await page.evaluate(() => ({
        frozen: Object.isFrozen(window.__TELVANE_IPC__),
        keys: Object.keys(window.__TELVANE_IPC__),
        stray: Object.getOwnPropertyNames(window).filter((k) => k.startsWith('__tv_b')),
      }));
      assert.deepEqual(r, { frozen: true, keys: ['invoke'], stray: [] });
    });

    test('byte values cross as bytes, with the answers and errors of the base64 form', async () => {
      const peer = generateKeyPairSync('x25519').publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
      const r = await page.evaluate(async (peerHex) => {
        const ipc = window.__TELVANE_IPC__;
        const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
        const b64 = (u) => btoa(String.fromCharCode(...u));
        const bytesOf = (v) => (v instanceof Uint8Array ? v : Uint8Array.from(atob(v), (c) => c.charCodeAt(0)));
        const { sessionId } = await ipc.invoke('e2e_kex_generate', { args: { roomId: 'bytes-room' } });
        const short = new Uint8Array(23).fill(7);
        const errors = {
          waiting: [
            await settle(ipc.invoke('e2e_decrypt_wire', { args: { sessionId, wireB64: short } })),
            await settle(ipc.invoke('e2e_decrypt_wire', { args: { sessionId, wireB64: b64(short) } })),
          ],
        };
        await ipc.invoke('e2e_kex_derive', { args: { sessionId, peerPubkeyHex: peerHex } });
        errors.short = [
          await settle(ipc.invoke('e2e_decrypt_wire', { args: { sessionId, wireB64: short } })),
          await settle(ipc.invoke('e2e_decrypt_wire', { args: { sessionId, wireB64: b64(short) } })),
        ];
        errors.empty = [
          await settle(ipc.invoke('e2e_encrypt_video', { args: { sessionId, jpegB64: new Uint8Array(0) } })),
          await settle(ipc.invoke('e2e_encrypt_video', { args: { sessionId, jpegB64: '' } })),
        ];
        // 1 MiB of picture sealed and opened again, asking for bytes back.
        const picture = new Uint8Array(1 << 20);
        for (let i = 0; i < picture.length; i++) picture[i] = (i * 31) & 0xff;
        const frame = await ipc.invoke('e2e_encrypt_video', { args: { sessionId, jpegB64: picture, keyframe: false } }, { binary: true });
        // A frame carrying this side's own role is refused: sealed as the controller, opened as the other side.
        await ipc.invoke('e2e_set_role', { args: { sessionId, role: 'controlled' } });
        const opened = await ipc.invoke('e2e_decrypt_wire', { args: { sessionId, wireB64: bytesOf(frame) } }, { binary: true });
        const plain = bytesOf(opened.plainB64);
        let same = plain.length === picture.length + 1 && plain[0] === 0;
        for (let i = 0; same && i < picture.length; i++) same = plain[i + 1] === picture[i];
        return {
          errors,
          frameType: frame instanceof Uint8Array ? 'bytes' : typeof frame,
          plainType: opened.plainB64 instanceof Uint8Array ? 'bytes' : typeof opened.plainB64,
          tag: opened.tag,
          same,
        };
      }, peer);
      for (const [name, [asBytes, asText]] of Object.entries(r.errors)) {
        assert.equal(asBytes.ok, false, name);
        assert.deepEqual(asBytes, asText, name);
      }
      assert.equal(r.errors.waiting[0].e, 'kex not yet derived (call e2e_kex_derive first)');
      assert.equal(r.errors.short[0].e, 'crypto: wire too short');
      assert.equal(r.errors.empty[0].e, 'crypto: video jpeg empty');
      assert.equal(r.tag, 'VIDE');
      assert.equal(r.same, true);
      const kind = transport === 'socket' ? 'bytes' : 'string';
      assert.deepEqual([r.frameType, r.plainType], [kind, kind]);
    });

    test('calls on the bulk lane are answered as the others, beside them', async () => {
      const answers = await page.evaluate(async () => {
        const ipc = window.__TELVANE_IPC__;
        const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
        const big = new Uint8Array(300_000).fill(1);
        const calls = [];
        for (let i = 0; i < 40; i++) {
          calls.push(
            i % 2
              ? settle(ipc.invoke('e2e_decrypt_wire', { args: { sessionId: 'nope', wireB64: big } }, { binary: true, bulk: true }))
              : settle(ipc.invoke('greet', { name: String(i) })),
          );
        }
        return Promise.all(calls);
      });
      answers.forEach((a, i) =>
        assert.deepEqual(a, i % 2 ? { ok: false, e: 'session not found: nope' } : { ok: true, v: GREETING(String(i)) }, `call ${i}`),
      );
      // Each document opens the fast path's two sockets, the second for the bulk lane.
      const opened = (log) => log.split('[shell] bridge socket open').length - 1;
      if (transport === 'socket') await app.logged((log) => opened(log) >= 2 && opened(log) % 2 === 0);
      else assert.equal(opened(app.log()), 0);
    });

    test('after a reload the bridge answers in the new document', async () => {
      await page.reload();
      await page.waitForFunction(() => typeof window.__TELVANE_IPC__ === 'object');
      assert.deepEqual(await invokeInPage(page, 'greet', { name: 'again' }), { ok: true, value: GREETING('again') });
    });
  });
}

describe('window host, served policy and boundaries', () => {
  let app;
  let page;
  before(async () => {
    app = await startApp();
    page = app.page;
  });
  after(async () => {
    const result = await app.stop();
    assert.equal(result.code, 0, app.log());
    assert.deepEqual(result.leftovers, []);
  });

  test('the page comes from the embedded assets with the policy on the HTML response', async () => {
    const responses = [];
    page.on('response', (r) => responses.push(r));
    await page.reload({ waitUntil: 'load' });
    const doc = responses.find((r) => r.url() === `${appOrigin}/index.html`);
    assert.ok(doc, 'the entry document was requested');
    assert.equal(doc.status(), 200);
    assert.match(doc.headers()['content-type'], /^text\/html/);
    const csp = doc.headers()['content-security-policy'];
    assert.ok(csp, 'the HTML response carries the policy');
    const directives = Object.fromEntries(csp.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]));
    assert.equal(directives['script-src'][0], "'self'");
    assert.equal(directives['script-src'].filter((s) => /^'sha256-[A-Za-z0-9+/]{43}='$/.test(s)).length, 2);
    assert.match(directives['connect-src'].at(-1), /^ws:\/\/127\.0\.0\.1:\d+$/, csp);
    assert.notEqual(directives['connect-src'].at(-1), 'ws://127.0.0.1:8080');
    const script = responses.find((r) => r.url().endsWith('.js'));
    assert.match(script.headers()['content-type'], /^text\/javascript/);
    assert.equal(script.headers()['content-security-policy'], undefined);
    assert.equal(await page.evaluate(() => history.length), 1);
  });

  test('an inline script and a connection outside connect-src are blocked', async () => {
    const r = await page.evaluate(async () => {
      const violations = [];
      const both = new Promise((res) =>
        document.addEventListener('securitypolicyviolation', (e) => {
          violations.push(e.violatedDirective);
          if (violations.includes('script-src-elem') && violations.includes('connect-src')) res();
        }),
      );
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      let fetched = 'resolved';
      try {
        await fetch('http://127.0.0.3:9/');
      } catch {
        fetched = 'refused';
      }
      // The reports come as events of their own; what came within the bound is what is checked.
      await Promise.race([both, new Promise((res) => setTimeout(res, 30_000))]);
      return { ran: window.__inlineRan === true, fetched, violations };
    });
    assert.equal(r.ran, false);
    assert.equal(r.fetched, 'refused');
    assert.ok(r.violations.includes('script-src-elem'), JSON.stringify(r.violations));
    assert.ok(r.violations.includes('connect-src'), JSON.stringify(r.violations));
  });

  test('unknown paths fall back to the entry document', async () => {
    const r = await page.evaluate(async () => {
      const res = await fetch('/no/such/page');
      return { status: res.status, type: res.headers.get('content-type'), html: (await res.text()).includes('<div id="root">') };
    });
    assert.deepEqual(r, { status: 200, type: 'text/html', html: true });
  });

  test('the bridge socket refuses a wrong secret or origin', async () => {
    const served = await page.evaluate(async () => (await fetch('/index.html')).headers.get('content-security-policy'));
    // The fast path's source is the last one of connect-src.
    const connect = served.split('; ').find((d) => d.startsWith('connect-src ')).split(' ');
    const port = Number(connect.at(-1).match(/^ws:\/\/127\.0\.0\.1:(\d+)$/)[1]);
    assert.match(await handshake(port, '/not-the-secret', appOrigin), /^HTTP\/1\.1 403/);
    assert.match(await handshake(port, '/', appOrigin), /^HTTP\/1\.1 403/);
    assert.match(await handshake(port, '/x', 'http://127.0.0.1:8080'), /^HTTP\/1\.1 403/);
    // The page still has its own connection afterwards.
    assert.deepEqual(await invokeInPage(page, 'greet', { name: 'y' }), { ok: true, value: GREETING('y') });
  });

  test('the page reaches a loopback service on 127.0.0.1:8080 without a prompt', async () => {
    const server = createServer((req, res) => {
      res.setHeader('access-control-allow-origin', appOrigin);
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({ path: req.url }));
    });
    await new Promise((r) => server.listen(8080, '127.0.0.1', r));
    try {
      const r = await page.evaluate(async () => (await fetch('http://127.0.0.1:8080/api/ping')).json());
      assert.deepEqual(r, { path: '/api/ping' });
    } finally {
      server.close();
    }
  });

  test('a document of another origin gets no bridge', async () => {
    // The app view itself never leaves the app origin (web/navigation.test.mjs); a frame with an
    // opaque origin inside it is such a document.
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const f = document.createElement('iframe');
          f.sandbox = 'allow-scripts';
          f.srcdoc = '<p>elsewhere</p>';
          f.onload = resolve;
          document.body.append(f);
        }),
    );
    const frame = page.frames().find((f) => f !== page.mainFrame());
    const r = await frame.evaluate(() => ({
      origin: location.origin,
      ipc: typeof window.__TELVANE_IPC__,
      stray: Object.getOwnPropertyNames(window).filter((k) => k.startsWith('__tv_')),
    }));
    assert.deepEqual(r, { origin: 'null', ipc: 'undefined', stray: [] });
    await page.evaluate(() => document.querySelector('iframe').remove());
    assert.deepEqual(await invokeInPage(page, 'greet', { name: 'back' }), { ok: true, value: GREETING('back') });
  });
});

describe('window host dialogs, headless', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    const result = await app.stop();
    assert.equal(result.code, 0, app.log());
  });

  test('a message is logged and answered at once', async () => {
    const r = await invokeInPage(app.page, 'dialog.message', { title: 'T', message: 'hello' });
    assert.deepEqual(r, { ok: true, value: null });
    await app.logged(/\[shell\] dialog message title=T length=5/);
  });

  test('open and save ask through the page, and a DevTools client can answer', async () => {
    const page = app.page;
    const answer = (text) => page.once('dialog', (d) => (text === null ? d.dismiss() : d.accept(text)));
    answer(app.dataDir);
    assert.deepEqual(await invokeInPage(page, 'dialog.open', { directory: true }), { ok: true, value: [app.dataDir] });
    answer(null);
    assert.deepEqual(await invokeInPage(page, 'dialog.open', {}), { ok: true, value: null });
    answer(`${app.dataDir}/missing.txt`);
    const missing = await invokeInPage(page, 'dialog.open', {});
    assert.equal(missing.ok, false);
    assert.match(missing.error, /^not found: /);
    // A typed path names one file only when it is absolute (package.json lies in the app's working folder).
    answer('package.json');
    assert.deepEqual(await invokeInPage(page, 'dialog.open', {}), { ok: false, error: 'not an absolute path: package.json', type: 'string' });
    answer(`${app.dataDir}/out.txt`);
    assert.deepEqual(await invokeInPage(page, 'dialog.save', { defaultPath: 'out.txt' }), {
      ok: true,
      value: `${app.dataDir}/out.txt`,
    });
  });

  test('a dialog nobody answers is dismissed by the host', async () => {
    const seen = [];
    const listener = (d) => seen.push(d.type()); // a listener that never answers
    app.page.on('dialog', listener);
    try {
      assert.deepEqual(await invokeInPage(app.page, 'dialog.open', {}), { ok: true, value: null });
    } finally {
      app.page.off('dialog', listener);
    }
    // The client saw the prompt open; the host dismissed it, not the client.
    assert.deepEqual(seen, ['prompt']);
    // The host logs before it dismisses, but its output may reach this process after the answer.
    await app.logged(/\[shell\] dialog dismissed reason=unanswered/);
    assert.deepEqual(await invokeInPage(app.page, 'greet', { name: 'z' }), { ok: true, value: GREETING('z') });
  });
});

describe('window host lifetime', () => {
  test('SIGTERM closes the browser and ends with 0', async () => {
    const app = await startApp();
    const result = await app.stop();
    assert.equal(result.signal, null);
    assert.equal(result.code, 0);
    assert.deepEqual(result.leftovers, []);
    assert.match(app.log(), /\[shell\] signal 15; closing/);
  });

  test('when the host dies, its browser exits by itself', async () => {
    const app = await startApp();
    app.child.kill('SIGKILL');
    // As long as its processes are ending (use the processor); 10 s without progress is a browser left.
    assert.deepEqual(await leftAfter(app.profileDir, 10_000), [], 'the browser exits once its pipe closes');
    await app.stop();
  });

  test('closing the page ends the process', async () => {
    const app = await startApp();
    await app.page.close();
    const ended = { child: app.child, name: 'build/telvane', output: app.log, idleMs: 15_000 };
    await waitProgressing('the app to end with its page', () => app.exited(), ended).catch(() => {});
    assert.deepEqual(app.exited(), { code: 0, signal: null }, app.log());
    const result = await app.stop();
    assert.deepEqual(result.leftovers, []);
  });
});

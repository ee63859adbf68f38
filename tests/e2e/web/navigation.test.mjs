// The app view never leaves the app origin. Outside links, the update download, the pay page and
// window.open go to the desktop's browser (here a recording stand-in for xdg-open); a window of the
// app origin and the page navigating itself away are refused; nothing of theirs loads anywhere.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { appOrigin, startApp } from '../harness.mjs';
import { control, SERVICE, signIn, startService, until } from './standins.mjs';

// A server that must never be asked for anything, on the port the app origin resolves to and on
// a port of its own.
async function tripwire(port) {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(`${req.headers.host}${req.url}`);
    res.setHeader('content-type', 'text/html');
    res.end('<p>loaded outside the lock</p>');
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  return { hits, port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

describe('the app view stays on the app origin', () => {
  let service;
  let app;
  let page;
  let cdp;
  let onAppPort;
  let elsewhere;

  const pages = async () =>
    (await cdp.send('Target.getTargets')).targetInfos.filter((t) => t.type === 'page').map((t) => t.url);
  // The app view, still on its own origin and still running the app, and no other window.
  const stayed = async () => {
    await until('only the app view left', async () => (await pages()).length === 1);
    assert.deepEqual(await pages(), [page.url()]);
    assert.equal(await page.evaluate(() => location.origin), appOrigin);
    assert.equal(await page.evaluate(() => typeof window.__TELVANE_IPC__), 'object');
  };
  const openedSince = async (before, count = 1) => {
    await until(`${count} address(es) for the desktop's browser`, () => app.opened().length >= before + count);
    return app.opened().slice(before);
  };

  before(async () => {
    service = await startService();
    onAppPort = await tripwire(80);
    elsewhere = await tripwire(0);
    app = await startApp();
    page = app.page;
    cdp = await page.context().browser().newBrowserCDPSession();
    page.on('dialog', (d) => void d.accept());
    await signIn(page);
  });
  after(async () => {
    await cdp?.detach().catch(() => {});
    if (app) await app.stop();
    service?.child.kill();
    await onAppPort?.close();
    await elsewhere?.close();
  });

  test('an outside link on the about page opens in the desktop browser', async () => {
    await page.evaluate(() => (location.hash = '#/about'));
    await page.waitForSelector('[data-testid=about-page]');
    const n = app.opened().length;
    await page.click('text=下载其他端 / 官网');
    assert.deepEqual(await openedSince(n), ['https://www.orvanta.com/download']);
    await stayed();
  });

  test('the update download opens in the desktop browser', async () => {
    await control('PUT', '/__devkit/releases/ios', { platforms: { ios: { version: 'v0.3.0', url: `${SERVICE}/healthz` } } });
    const cdpPage = await page.context().newCDPSession(page);
    const ua = await page.evaluate(() => navigator.userAgent);
    await cdpPage.send('Emulation.setUserAgentOverride', { userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)' });
    const n = app.opened().length;
    try {
      await page.click('[data-testid=about-check]'); // the confirmation is accepted
      assert.deepEqual(await openedSince(n), [`${SERVICE}/healthz`]);
    } finally {
      await cdpPage.send('Emulation.setUserAgentOverride', { userAgent: ua });
      await cdpPage.detach();
    }
    await stayed();
  });

  test('the pay page of an Alipay order opens in the desktop browser', async () => {
    await page.evaluate(() => (location.hash = '#/billing'));
    await page.waitForSelector('[data-testid=plan-buy]');
    await page.click('button:text-is("支付宝")');
    // Every text the note shows: the stand-in answers the order's first check "paid", and the
    // window the host closes can bring that check at once, so the note may move on quickly.
    await page.evaluate(() => {
      window.__notes = [];
      new MutationObserver(() => {
        const t = document.querySelector('[data-testid=billing-note]')?.textContent;
        if (t && window.__notes.at(-1) !== t) window.__notes.push(t);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const n = app.opened().length;
    await page.click('[data-testid=plan-buy] >> nth=0');
    const [payUrl] = await openedSince(n);
    assert.match(payUrl, /^https:\/\/pay\.example\.invalid\//);
    await until('the note that the pay page opened', () => page.evaluate(() => window.__notes.some((t) => t.includes('已打开支付宝'))));
    await stayed();
  });

  test('window.open: an outside page goes to the desktop browser, the app origin and other kinds nowhere', async () => {
    const n = app.opened().length;
    const outside = `http://127.0.0.1:${elsewhere.port}/from-window-open`;
    await page.evaluate((u) => void window.open(u, '_blank'), outside);
    assert.deepEqual(await openedSince(n), [outside]);
    await stayed();
    // Had a window of the app origin loaded, what it loaded would reach its opener's bridge.
    assert.equal(await page.evaluate((u) => !!window.open(u, '_blank'), `${appOrigin}/index.html?popup`), true);
    await stayed();
    for (const url of ['about:blank', 'data:text/html,<p>x</p>', 'javascript:void 0']) {
      await page.evaluate((u) => void window.open(u, '_blank'), url);
      await stayed();
    }
    assert.deepEqual(app.opened().slice(n), [outside], 'only the outside page was handed on');
    // The host's log reaches this process on a way of its own, possibly after the windows are gone.
    await app.logged(/\[shell\] new window refused address=http:\/\/telvane\.localhost/);
    await app.logged(/\[shell\] new window closed/);
  });

  test('the page itself navigating away stays, and the address goes to the desktop browser', async () => {
    const n = app.opened().length;
    const outside = `http://127.0.0.1:${elsewhere.port}/from-location`;
    await page.evaluate((u) => (location.href = u), outside);
    assert.deepEqual(await openedSince(n), [outside]);
    await stayed();
    // A DevTools client's navigation is held the same way.
    const m = app.opened().length;
    await assert.rejects(page.goto(`http://127.0.0.1:${elsewhere.port}/from-goto`), /ERR_ABORTED/);
    assert.deepEqual(await openedSince(m), [`http://127.0.0.1:${elsewhere.port}/from-goto`]);
    await stayed();
    await page.evaluate(() => location.assign('data:text/html,<p>x</p>')).catch(() => {});
    await stayed();
  });

  test('nothing loaded outside the lock', () => {
    assert.deepEqual(onAppPort.hits, [], 'nothing reached 127.0.0.1:80, where the app origin resolves');
    assert.deepEqual(elsewhere.hits, [], 'the outside server was never asked');
  });
});

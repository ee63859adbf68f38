// The README's run command as a newcomer meets it: scripts/run.sh's own start-up (stand-in service,
// an agent for every new session, a keyring, the switches the stand-ins need), headless with no
// desktop session, attached over the DevTools port run.sh names. Sign in, tap a computer, and
// its picture is drawn.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { appOrigin, assertLoopbackOnly, connectBrowser, processesMentioning, repoRoot, screenshot } from '../harness.mjs';
import { keepLog } from '../keptLogs.mjs';
import { waitProgressing } from '../progress.mjs';
import { BAR_RGB } from './picture.mjs';
import { RETURNING_USER, until } from './standins.mjs';

/**
 * Whether the colour bars of the agent's test picture are on screen in the session canvas: a
 * screenshot of its box, decoded by the page, searched row by row for the eight bars.
 */
async function barsShown(page) {
  const box = await page.locator('[data-testid=session-canvas]').boundingBox().catch(() => null);
  if (!box || box.width < 64 || box.height < 32) return false;
  const png = (await page.screenshot({ clip: box })).toString('base64');
  return page.evaluate(
    async ([b64, bars]) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const near = (d, rgb) => rgb.every((v, i) => Math.abs(d[i] - v) <= 48);
      for (let y = 0; y < c.height; y += 2) {
        const row = ctx.getImageData(0, y, c.width, 1).data;
        const at = (b) => row.subarray(4 * Math.floor(((b + 0.5) * c.width) / 8), 4 * Math.floor(((b + 0.5) * c.width) / 8) + 3);
        if (bars.every((rgb, b) => near(at(b), rgb))) return true;
      }
      return false;
    },
    [png, BAR_RGB],
  );
}

describe('scripts/run.sh', () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'telvane-run-'));
  let run;
  let output = '';
  let exited = null;
  let browser;

  before(async () => {
    assertLoopbackOnly();
    // A newcomer's machine: no display and no desktop session bus.
    const env = { ...process.env };
    for (const k of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'TELVANE_RUN_KEYRING']) delete env[k];
    // Port 0: Chromium picks a free one and run.sh names it (a port picked here and freed again
    // could be taken by another of the app's listeners before Chromium binds it).
    run = spawn('bash', ['scripts/run.sh', '--no-build', '--remote-debugging-port=0', `--data-dir=${dataDir}`], {
      cwd: repoRoot,
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    for (const s of [run.stdout, run.stderr]) s.on('data', (d) => (output += d));
    keepLog('run.sh', () => output);
    run.on('exit', (code, signal) => (exited = { code, signal }));
    // As long as run.sh and what it starts make progress.
    const port = await waitProgressing('run.sh to name the DevTools port', () => /DevTools on http:\/\/127\.0\.0\.1:(\d+)/.exec(output)?.[1], {
      child: run,
      name: 'scripts/run.sh',
      output: () => output,
    });
    browser = await connectBrowser(port);
  });
  after(async () => {
    await browser?.close().catch(() => {});
    if (run && !exited) {
      run.kill('SIGTERM');
      await until('run.sh to end', () => exited, 30_000).catch(() => process.kill(-run.pid, 'SIGKILL'));
    }
    rmSync(dataDir, { recursive: true, force: true });
  });

  test('says how it runs, then a sign-in and a tap open a session to a picture', async () => {
    assert.match(output, /run: credentials: no desktop keyring, so a private one for this run/);
    assert.match(output, /run: the stand-in service is on http:\/\/127\.0\.0\.1:8080: sign in as demo \/ demo123/);
    assert.match(output, /run: the stand-in agent answers every session/);

    const page = await until('the application page', async () => {
      for (const p of browser.contexts().flatMap((c) => c.pages())) {
        if (p.url().startsWith(`${appOrigin}/`)) return p;
      }
      return null;
    });
    page.setDefaultTimeout(60_000);
    await page.evaluate((kept) => {
      for (const [k, v] of Object.entries(kept)) localStorage.setItem(k, v);
      location.reload();
    }, RETURNING_USER);
    await page.fill('[data-testid=login-account]', 'demo');
    await page.fill('[data-testid=login-password]', 'demo123');
    await page.click('[data-testid=login-submit]');
    await page.click('[data-testid=device-card][data-device-id=d-office-pc]');
    await page.waitForSelector('[data-testid=session-route]');
    await until('the computer\'s picture on screen', () => barsShown(page), 90_000);
    await screenshot(page, 'run-session');

    // The credential store works: the token is kept in the run's keyring.
    const entry = await page.evaluate(() => window.__TELVANE_IPC__.invoke('secure_store_get', { key: 'access' }));
    assert.match(JSON.parse(entry).token, /^at_/);
  });

  test('SIGTERM ends the app and the stand-ins with it', async () => {
    await browser.close();
    browser = null;
    run.kill('SIGTERM');
    const end = await until('run.sh to end', () => exited, 60_000);
    assert.equal(end.code, 0, output);
    await until('no process of the run left', () => processesMentioning(dataDir).length === 0, 15_000);
    const stragglers = processesMentioning('--serve http://127.0.0.1:8080').concat(processesMentioning('devkit/service/main.ts'));
    assert.deepEqual(stragglers, [], 'the stand-ins ended');
  });
});

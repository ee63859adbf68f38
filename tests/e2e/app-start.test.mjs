// The app's start held back. Every renderer of the app's browser waits at its start until it is let
// go (Chromium's --renderer-startup-dialog: it pauses until SIGUSR1), and with no spare renderer the
// page gets two: one for the placeholder the window host starts with, one for the app's address. A
// page whose renderer is lost while it loads is loaded anew by the host, and the harness attaches to
// that; one whose renderer for the app's address is lost before the page commits is sent there again;
// a page that does not come within the bound ends the start with what it showed and the app's log.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { appOrigin, startApp } from './harness.mjs';
import { underway } from './underway.mjs';
import { http, until } from './web/standins.mjs';

const HOLD = ['--browser-arg=--renderer-startup-dialog', '--browser-arg=--disable-features=SpareRendererForSitePerProcess'];

/**
 * Renderers paused at their start (this file has a PID namespace of its own: they are its app's);
 * `heldRenderer` answers the first of them that is not in `except`, or null.
 */
function heldRenderers() {
  return readdirSync('/proc')
    .filter((pid) => /^\d+$/.test(pid))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--renderer-startup-dialog') && readFileSync(`/proc/${pid}/wchan`, 'utf8').includes('pause');
      } catch {
        return false; // gone meanwhile
      }
    })
    .map(Number);
}

const heldRenderer = (except = []) => heldRenderers().find((pid) => !except.includes(pid)) ?? null;

/** The pid of the window host started with `dataDir`. */
function hostOf(dataDir) {
  return readdirSync('/proc')
    .filter((pid) => /^\d+$/.test(pid))
    .find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(`--data-dir=${dataDir}`);
      } catch {
        return false;
      }
    });
}

describe('the app start held back', () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'telvane-app-start-'));
  after(() => rmSync(dataDir, { recursive: true, force: true }));

  test('a page whose renderer is lost while it loads is attached once the host has loaded it again', async () => {
    let settled = false;
    const starting = startApp({ dataDir, args: HOLD }).finally(() => (settled = true));
    starting.catch(() => {}); // awaited below; a test that fails before must not leave it unhandled
    const host = Number(await until('the window host', () => hostOf(dataDir), 60_000));
    // The placeholder's renderer goes on while the host is held, so that the harness is connected before
    // the page is sent to the app's address: a connection still being made then waits for that page's
    // renderer, which is held.
    const first = await until('the first renderer held', () => heldRenderer(), 60_000);
    const connected = () => {
      const now = underway();
      return now.some((l) => l.includes('the application page')) && !now.some((l) => l.includes('a DevTools connection'));
    };
    process.kill(host, 'SIGSTOP');
    try {
      process.kill(first, 'SIGUSR1');
      await until('the harness to wait for the page, connected', () => settled || connected(), 60_000);
    } finally {
      process.kill(host, 'SIGCONT');
    }
    // The host prepares the page and sends it to the app's address.
    const second = await until('the renderer for the app held', () => heldRenderer([first]), 60_000);
    // With the host held, the page commits at the app's address but gets none of its scripts.
    process.kill(host, 'SIGSTOP');
    let resumed = false;
    try {
      process.kill(second, 'SIGUSR1');
      const port = readFileSync(join(dataDir, 'webview/DevToolsActivePort'), 'utf8').split('\n')[0];
      const atApp = async () => {
        const targets = await http(`http://127.0.0.1:${port}`, 'GET', '/json/list');
        return targets.some((t) => t.type === 'page' && t.url.startsWith(`${appOrigin}/`));
      };
      // The host answers the document's request itself: on a busy machine it may not have answered it yet
      // when it was held, and it is let go for a moment at a time until the page commits.
      await until('the page at the app address', async () => {
        if (await atApp()) return true;
        process.kill(host, 'SIGCONT');
        await new Promise((r) => setTimeout(r, 5));
        process.kill(host, 'SIGSTOP');
        return false;
      }, 60_000);
      process.kill(second, 'SIGKILL');
      process.kill(host, 'SIGCONT');
      resumed = true;
      // Every renderer from now on goes on.
      await until('the start to end', () => {
        for (const pid of heldRenderers()) process.kill(pid, 'SIGUSR1');
        return settled;
      }, 120_000);
    } finally {
      if (!resumed) process.kill(host, 'SIGCONT');
    }
    const app = await starting;
    try {
      await app.logged(/\[shell\] page crashed; reloading/);
      assert.equal(await app.page.evaluate(() => typeof window.__TELVANE_IPC__), 'object');
    } finally {
      await app.stop();
    }
  });

  test("a page whose renderer for the app's address is lost before it shows is sent there again", async () => {
    let settled = false;
    const starting = startApp({ args: HOLD }).finally(() => (settled = true));
    starting.catch(() => {}); // awaited below
    const first = await until('the first renderer held', () => heldRenderer(), 60_000);
    process.kill(first, 'SIGUSR1');
    // The app's address waits for a renderer of its own; lost, the window would keep the placeholder.
    const second = await until('the renderer for the app held', () => heldRenderer([first]), 60_000);
    process.kill(second, 'SIGKILL');
    await until('the start to end', () => {
      for (const pid of heldRenderers()) process.kill(pid, 'SIGUSR1');
      return settled;
    }, 120_000);
    const app = await starting;
    try {
      await app.logged(/\[shell\] the page stopped loading before it showed; loading it again/);
      assert.equal(await app.page.evaluate(() => typeof window.__TELVANE_IPC__), 'object');
    } finally {
      await app.stop();
    }
  });

  test("a page that does not come within the bound ends the start, with what it showed and the app's log", async () => {
    const failed = await startApp({ args: HOLD, pageTimeoutMs: 5000 }).then(
      async (app) => {
        await app.stop();
        return null;
      },
      (e) => e,
    );
    assert.ok(failed, 'the start failed');
    assert.match(failed.message, /gave up waiting for the application page: build\/telvane/);
    assert.match(failed.message, /what Playwright saw last: /);
    assert.match(failed.message, /paused waiting for debugger/);
  });
});

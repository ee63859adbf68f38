// Starts the application's window host headless with a loopback DevTools port,
// attaches playwright-core to the application's own page, and tears it all
// down again. Runs only inside a network namespace that has nothing but `lo`
// (run.sh sets one up), so nothing a test starts can leave the machine.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { networkInterfaces, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startCdpRelay } from './cdpRelay.mjs';
import { keepLog } from './keptLogs.mjs';
import { artifactsDir, repoRoot } from './paths.mjs';
import { cpuTicks, waitProgressing } from './progress.mjs';
import { during, waitStarted } from './underway.mjs';

export { artifactsDir, repoRoot } from './paths.mjs';
export const appOrigin = 'http://telvane.localhost';
// The longest an app may take from naming its DevTools port to showing its page (TELVANE_E2E_PAGE_BOUND
// seconds): on two busy processors it takes a few seconds.
const pageBoundMs = (Number(process.env.TELVANE_E2E_PAGE_BOUND) > 0 ? Number(process.env.TELVANE_E2E_PAGE_BOUND) : 60) * 1000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Apps still running when this process goes away are killed with it.
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.once(sig, () => process.exit(128 + (sig === 'SIGINT' ? 2 : 15)));
}

/** Throws unless the only network interface is the loopback one. */
export function assertLoopbackOnly() {
  const names = Object.keys(networkInterfaces());
  const others = names.filter((n) => n !== 'lo');
  if (others.length) {
    throw new Error(`browser tests run only in a loopback-only namespace (found ${others.join(', ')}); use tests/e2e/run.sh`);
  }
}

/** Processes whose command line mentions `needle` (for example a profile folder). */
export function processesMentioning(needle) {
  const found = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (cmd.includes(needle)) found.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/**
 * The processes whose command line mentions `needle` once none is left, or once those left have shown no
 * progress (used no processor time) for `quietMs`: processes that are ending get the time they take.
 */
export function leftAfter(needle, quietMs) {
  return during(`the processes of ${needle} to end`, async () => {
    let left = processesMentioning(needle);
    let lastTicks = -1;
    let quietSince = Date.now();
    while (left.length && Date.now() - quietSince < quietMs) {
      const t = left.reduce((sum, pid) => sum + cpuTicks(pid), 0);
      if (t !== lastTicks) {
        lastTicks = t;
        quietSince = Date.now();
      }
      await sleep(50);
      left = processesMentioning(needle);
    }
    return left;
  });
}

/**
 * A stand-in for the desktop's opener (xdg-open): it only writes down each address it is given,
 * so no test ever opens a real browser. Answers { program, dir, opened() }.
 */
export function recordingOpener({ anyUser = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'telvane-opener-'));
  const program = join(dir, 'open');
  const record = join(dir, 'opened.txt');
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(program, 0o755);
  if (anyUser) chmodSync(dir, 0o777); // for an app that runs as another user
  return { program, dir, opened: () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []) };
}

/**
 * Starts build/telvane in the window host.
 * options: args (extra app switches, e.g. '--browser-arg=--use-fake-ui-for-media-stream'),
 * env (extra environment), binary, dataDir (kept when given), timeoutMs (the longest the app may take to
 * name its DevTools port; by default as long as it makes progress, see progress.mjs), pageTimeoutMs (the
 * longest it may then take to show its page, 60 s by default),
 * secureStore ('memory', the default, or 'secret-service' for the desktop keyring),
 * headless (default true; false needs DISPLAY in env), wrap (a command the binary runs
 * under, for example to drop to another user) and connect (default true; false leaves the page
 * to the caller's own DevTools client at app.debugPort, with no Playwright browser or page).
 * Outside addresses go to a recording opener: app.opened() lists them. Its log is kept for a failure
 * (keptLogs.mjs).
 * Answers { page, browser, dataDir, profileDir, child, log(), logged(pattern), opened(), reattach(), stop() };
 * stop() answers once the app's output is whole.
 */
export async function startApp(options = {}) {
  assertLoopbackOnly();
  const binary = options.binary ?? process.env.TELVANE_BINARY ?? join(repoRoot, 'build/telvane');
  const ownDir = !options.dataDir;
  const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), 'telvane-e2e-'));
  const profileDir = join(dataDir, 'webview');
  const started = Date.now();
  const wrap = options.wrap ?? [];
  const opener = recordingOpener({ anyUser: wrap.length > 0 });
  const lines = [];
  const child = spawn(
    wrap[0] ?? binary,
    [
      ...wrap.slice(1),
      ...(wrap.length ? [binary] : []),
      ...(options.headless === false ? [] : ['--headless']),
      '--remote-debugging-port=0',
      `--data-dir=${dataDir}`,
      `--opener=${opener.program}`,
      ...((options.secureStore ?? 'memory') === 'memory' ? ['--secure-store=memory'] : []),
      ...(options.args ?? []),
    ],
    {
      env: { ...process.env, TELVANE_LOG_TEE: '1', ...(options.env ?? {}) },
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  running.add(child);
  let exited = null;
  let closed = false;
  child.on('close', () => (closed = true));
  const exitPromise = new Promise((res) => {
    child.on('exit', (code, signal) => {
      running.delete(child);
      exited = { code, signal };
      res(exited);
    });
  });
  for (const stream of [child.stdout, child.stderr]) {
    stream.setEncoding('utf8');
    stream.on('data', (d) => lines.push(...d.split('\n').filter(Boolean)));
  }
  const log = () => lines.join('\n');
  keepLog('telvane', log);
  const app = { child, dataDir, profileDir, log, opened: opener.opened, exited: () => exited };
  // Until its pipes closed, while its output still grows (5 s without a new line end the wait).
  const waitOutput = () =>
    during('the app\'s last output', async () => {
      let size = -1;
      let quietSince = Date.now();
      while (!closed && Date.now() - quietSince < 5000) {
        if (lines.length !== size) {
          size = lines.length;
          quietSince = Date.now();
        }
        await sleep(50);
      }
    });
  /**
   * Waits until the app's log matches `pattern` (a RegExp, or a function of the log) and answers the log.
   * The host writes its log through a thread of its own, so a line can reach this process after an answer
   * the host gave after writing it.
   */
  app.logged = (pattern) => {
    const matches = typeof pattern === 'function' ? pattern : (text) => pattern.test(text);
    return waitProgressing(`the app's log to show ${pattern}`, () => (matches(log()) ? log() : null), {
      child,
      name: 'build/telvane',
      output: log,
      maxMs: 60_000,
    });
  };

  const stop = async ({ keep = false } = {}) => {
    if (app.browser) await app.browser.close().catch(() => {});
    if (!exited) child.kill('SIGTERM');
    // As long as it closes its browser (uses the processor); 15 s without progress end it.
    const done = await waitProgressing('the app to end', () => exited, { child, name: 'build/telvane', output: log, idleMs: 15_000, sayAfterMs: 10_000 }).catch(() => null);
    if (!done) child.kill('SIGKILL');
    const result = done ?? (await exitPromise);
    // The window host closes its browser; anything left is a fault. Processes that are still ending
    // (using the processor) are given the time they take, 2 s more when they show no progress.
    const leftovers = await leftAfter(profileDir, 2000);
    for (const pid of leftovers) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    // Its output may still be on its way after it ended: the log is whole once its pipes closed.
    await waitOutput();
    if (ownDir && !keep) rmSync(dataDir, { recursive: true, force: true });
    rmSync(opener.dir, { recursive: true, force: true });
    return { ...result, leftovers };
  };
  app.stop = stop;

  try {
    const portFile = join(profileDir, 'DevToolsActivePort');
    const waiting = { child, name: 'build/telvane', output: log, startedAt: started, maxMs: options.timeoutMs };
    const [port, path] = await waitProgressing(
      `the app to name its DevTools port in ${portFile}`,
      () => {
        const named = existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n');
        return named && named[1]?.startsWith('/devtools/') && named.map((l) => l.trim());
      },
      waiting,
    );
    app.debugPort = Number(port);
    app.debugPath = path;
    if (options.connect === false) return app;
    // A page whose renderer was lost is a new page to a DevTools client: reattach() finds it again.
    app.reattach = async () => {
      app.page = await attachPage(app, { ...waiting, maxMs: options.pageTimeoutMs ?? pageBoundMs });
      // Generous limits for a loaded machine; a passing wait ends as soon as its condition holds.
      app.page.setDefaultTimeout(60_000);
      return app.page;
    };
    await app.reattach();
    return app;
  } catch (e) {
    await stop();
    e.message += `\n--- telvane output ---\n${log()}`;
    throw e;
  }
}

/**
 * Attaches playwright-core to the app's page over its DevTools port (app.browser) and answers the page
 * once it is at the app's address, loaded, with the bridge. Playwright cannot use a page again once
 * its renderer crashed, even after the host loaded it anew ("page crashed; reloading" in the app's
 * log), so a crash during the wait makes the connection anew. `waiting` bounds the wait
 * (progress.mjs); giving up, it says what the page showed last.
 */
async function attachPage(app, waiting) {
  const crashes = () => app.log().split('\n').filter((l) => l.includes('[shell] page crashed')).length;
  let crashesBefore = 0;
  let stale = true;
  let seen = 'no page';
  const connect = async () => {
    await app.browser?.close().catch(() => {});
    app.browser = null;
    crashesBefore = crashes();
    stale = false;
    app.browser = await connectBrowser(app.debugPort, { path: app.debugPath, timeout: waiting.maxMs });
  };
  // A look at a page whose renderer is busy or held answers later; the wait looks again meanwhile.
  const look = (p) =>
    Promise.race([
      p.evaluate(() => [document.readyState, typeof window.__TELVANE_IPC__ === 'object']).catch((e) => e.message.split('\n')[0]),
      new Promise((r) => setTimeout(() => r('no answer yet'), 2000)),
    ]);
  try {
    return await waitProgressing(
      'the application page',
      async () => {
        if (stale || crashes() > crashesBefore) {
          try {
            await during('a DevTools connection to the app', connect);
          } catch (e) {
            stale = true;
            seen = `no connection (${e.message.split('\n')[0]})`;
            return null;
          }
        }
        for (const context of app.browser.contexts()) {
          for (const p of context.pages()) {
            if (!p.url().startsWith(appOrigin + '/')) {
              seen = `a page at ${p.url().slice(0, 80)}`;
              continue;
            }
            const state = await look(p);
            if (Array.isArray(state) && state[0] === 'complete' && state[1]) return p;
            if (/crashed/i.test(state)) stale = true;
            seen = `a page at ${p.url()}: ${Array.isArray(state) ? `readyState ${state[0]}, ${state[1] ? 'with' : 'without'} the bridge` : state}`;
          }
        }
        return null;
      },
      waiting,
    );
  } catch (e) {
    e.message += `\n  what Playwright saw last: ${seen}`;
    throw e;
  }
}

/**
 * Connects playwright-core to the browser on DevTools port `port` (on loopback) through a relay that
 * keeps the page's WebSocket frames from it (cdpRelay.mjs); each of its calls is announced as a wait
 * under way. `path` is the browser's DevTools path (asked of the port when not given).
 */
export async function connectBrowser(port, { path, timeout } = {}) {
  const url = path
    ? `ws://127.0.0.1:${port}${path}`
    : (await (await fetch(`http://127.0.0.1:${port}/json/version`)).json()).webSocketDebuggerUrl;
  const relay = await startCdpRelay(url);
  try {
    const browser = await chromium.connectOverCDP(relay.url, { timeout });
    browser.on('disconnected', () => relay.close());
    announceCalls(browser);
    return browser;
  } catch (e) {
    relay.close();
    throw e;
  }
}

const announcing = new WeakSet();

/**
 * Announces each Playwright call of `browser` as a wait under way (underway.mjs), with its selector or
 * expression, so that a file cut at its limit names the call it was in. Uses playwright-core's client
 * instrumentation (the hooks its own tracing uses); without it, nothing is announced. The browsers of a
 * process share it: it gets one listener, or a call would be announced once per connection made.
 */
function announceCalls(browser) {
  const instrumentation = browser._instrumentation;
  if (!instrumentation?.addListener || announcing.has(instrumentation)) return;
  announcing.add(instrumentation);
  const under = new WeakMap();
  instrumentation.addListener({
    onApiCallBegin(zone, call) {
      if (!zone || under.has(zone)) return;
      const p = call?.params ?? {};
      const arg = String(p.selector ?? p.expression ?? p.url ?? '').replace(/\s+/g, ' ');
      under.set(zone, waitStarted(`${zone.apiName || call?.method}${arg ? ` ${arg.slice(0, 100)}` : ''}`));
    },
    onApiCallEnd(zone) {
      under.get(zone)?.();
      under.delete(zone);
    },
  });
}

/** Saves a screenshot of `page` as test-artifacts/<name>.png. */
export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/** Calls the bridge from the page; answers { ok, value } or { ok: false, error, type }. */
export function invokeInPage(page, cmd, payload) {
  return page.evaluate(
    ([c, p]) =>
      window.__TELVANE_IPC__.invoke(c, p).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error, type: typeof error }),
      ),
    [cmd, payload],
  );
}

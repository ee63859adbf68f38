// The bare page beside the app (bare/page.html): a Chromium of its own started with the switches
// of the app's web view, receiving the same pictures from the bare sender (bare/sender.ts, the
// agent's peer, pieces and pictures without the sealing). Its figures are the floor the app's
// are read against: pictures painted, send -> shown, and a tap's touch end -> its "ctrl" message at
// the sender.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot } from '../../tests/e2e/harness.mjs';
import { openCdpPage } from './cdpPage.mjs';
import { sleep } from './figures.mjs';
import { startProfile, startTrace, stopProfile, stopTrace } from './profile.mjs';
import { startScreencast } from './screencast.mjs';
import { compositorCount, holdTap, overdrawn, SCREENCAST, TAP_HOLD_MS, unseenByCompositor } from './stream.mjs';

/**
 * BENCH_BARE_RING=1: the bare page draws a ring on every animation frame while a finger is held,
 * as the session screen's long-press ring does, so that its tap is the floor of a page drawing it.
 */
const BARE_RING = process.env.BENCH_BARE_RING === '1';

/** The command line of the app's browser (the process of its profile that is no child process type). */
function appBrowserArgs(profileDir) {
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let args;
    try {
      args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
    } catch {
      continue;
    }
    if (args.includes(`--user-data-dir=${profileDir}`) && !args.some((a) => a.startsWith('--type='))) return args;
  }
  throw new Error(`no browser of ${profileDir}`);
}

/** Its switches, less the ones that tie it to the app: profile, pipe, debugging port, start page. */
const OWN = /^--(user-data-dir|remote-debugging-pipe|remote-debugging-port|remote-debugging-address|app)(=|$)/;

function startSender(loopCache) {
  const cwd = join(repoRoot, 'devkit/agent');
  const env = { ...process.env, ...(loopCache ? { BARE_LOOP_CACHE: loopCache } : {}) };
  const child = spawn(join(cwd, 'node_modules/.bin/tsx'), [join(repoRoot, 'bench/session/bare/sender.ts')], { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  return new Promise((resolve, reject) => {
    const seen = (d) => {
      out += d;
      const m = /bare sender listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) resolve({ child, url: m[1] });
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    child.once('exit', (code) => reject(new Error(`the bare sender ended (${code}): ${out.slice(-2000)}`)));
  });
}

async function json(url, init) {
  const r = await fetch(url, init);
  if (!r.ok) throw new Error(`${url}: ${r.status} ${await r.text()}`);
  return r.json();
}

/**
 * Starts the sender and a browser with the app's switches on the bare page; `loopCache` is the
 * agent's folder of rendered pictures, so that the sender streams the very same ones.
 */
export async function startBare(app, { loopCache } = {}) {
  const sender = await startSender(loopCache);
  const profile = mkdtempSync(join(tmpdir(), 'telvane-bare-'));
  const [exe, ...args] = appBrowserArgs(app.profileDir);
  const browser = spawn(exe, [...args.filter((a) => !OWN.test(a)), `--user-data-dir=${profile}`, '--remote-debugging-port=0', `${sender.url}/page.html${BARE_RING ? '?ring=1' : ''}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  const port = await new Promise((resolve, reject) => {
    browser.stderr.on('data', (d) => {
      err += d;
      const m = /DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//.exec(err);
      if (m) resolve(Number(m[1]));
    });
    browser.once('exit', (code) => reject(new Error(`the bare page's browser ended (${code}): ${err.slice(-2000)}`)));
  });
  const page = await openCdpPage(port, sender.url, { ready: () => document.readyState === 'complete' });
  const deadline = Date.now() + 30_000;
  while (!(await page.evaluate(() => window.__bare?.ready === true))) {
    if (Date.now() > deadline) throw new Error(`the bare page did not connect: ${JSON.stringify(await page.evaluate(() => window.__bare?.errors))}`);
    await sleep(100);
  }
  const get = (path) => json(sender.url + path);
  return {
    page,
    /** Streams the phase's configuration and waits until the page paints it. */
    async switchTo(p) {
      await json(`${sender.url}/stream`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ codec: p.codec, width: p.width, height: p.height, fps: p.fps, jpegQuality: p.quality, kbps: p.kbps, scene: p.scene }),
      });
      const isPhase = (s) => s && s.codec === p.codec && s.width === p.width && s.height === p.height && s.fps === p.fps && s.scene === (p.scene ?? 'pattern');
      const until = Date.now() + 120_000; // the first time, the sender renders the loop
      for (;;) {
        const st = await get('/state');
        if (isPhase(st.stream) && (!st.pendingStream || isPhase(st.pendingStream))) break;
        if (Date.now() > until) throw new Error(`the bare sender did not switch to ${p.name}: ${JSON.stringify(st)}`);
        await sleep(200);
      }
      await sleep(1500);
    },
    /**
     * One phase of `ms`: what was sent, shown (send -> shown of each picture shown with its own
     * index) and the taps; with `echoUrl` each picture crosses that WebSocket echo first.
     */
    async measure(p, ms, { taps = false, echoUrl = null, profile = false } = {}) {
      await page.evaluate((url) => window.__bare.setEcho(url), echoUrl);
      const sendsFrom = (await get('/sends?since=0')).at(-1)?.n ?? 0;
      const tapsFrom = (await get('/taps?since=0')).at(-1)?.n ?? 0;
      await page.evaluate(() => {
        window.__bare.presented.length = 0;
        window.__bare.ends.length = 0;
      });
      const cast = SCREENCAST ? await startScreencast(page) : null;
      const tracing = profile && process.env.BENCH_TRACE === '1';
      if (tracing) await startTrace(page);
      else if (profile) await startProfile(page);
      const t0 = Date.now();
      const tapTimes = [];
      if (taps) {
        while (Date.now() - t0 < ms - 700) {
          await sleep(700 - TAP_HOLD_MS);
          tapTimes.push(await holdTap(page, 200, 200));
        }
      }
      await sleep(Math.max(0, ms - (Date.now() - t0)));
      const t1 = Date.now();
      const castFrames = cast ? await cast.stop() : null;
      const profiled = tracing ? await stopTrace(page, 14, 'bare') : profile ? await stopProfile(page, 12, 'bare') : null;
      const { presented, ends } = await page.evaluate(() => ({ presented: window.__bare.presented, ends: window.__bare.ends }));
      const sent = (await get(`/sends?since=${sendsFrom}`)).filter((e) => e.ok && e.headerMs >= t0 && e.headerMs <= t1 - 300);
      const sends = sent.filter((e) => e.codec === p.codec && e.width === p.width && e.height === p.height);
      const shown = new Map(presented.map((x) => [x.ptsMs, x]));
      const painted = [];
      // Its stages in the app trace's terms: without the echo the picture is "opened" once whole.
      const trace = [];
      for (const e of sends) {
        const x = shown.get(e.headerMs);
        if (!x || x.index !== e.index) continue;
        painted.push(x.at - e.headerMs);
        trace.push({ ptsMs: e.headerMs, firstPieceAt: x.firstPieceAt, arrivedAt: x.arrivedAt, bridgeAt: x.bridgeAt ?? x.arrivedAt, openedAt: x.openedAt ?? x.arrivedAt, startedAt: x.startedAt, decodedAt: x.decodedAt, drawnAt: x.drawnAt, presentedAt: x.at });
      }
      const arrived = await get(`/taps?since=${tapsFrom}`);
      const tapDelays = [];
      const tapInPage = [];
      for (const t of tapTimes) {
        const a = arrived.find((x) => x.at >= t);
        if (!a) continue;
        tapDelays.push(a.at - t);
        const end = ends.find((x) => x >= t && x <= a.at);
        if (end != null) tapInPage.push(a.at - end);
      }
      const bytes = sends.length ? sends.reduce((s, e) => s + e.bytes, 0) / sends.length : 0;
      const compositor = castFrames ? await compositorCount(page, '#c', p, sends, castFrames) : null;
      if (process.env.BENCH_DEBUG && compositor) unseenByCompositor(sends, trace, compositor.painted.matched);
      return { sent: sends.length, painted, trace, bytes, tapDelays, tapInPage, compositor, overdrawn: overdrawn(trace), profiled };
    },
    async stop() {
      page.close();
      browser.kill('SIGTERM');
      await new Promise((r) => (browser.exitCode !== null ? r() : browser.once('exit', r)));
      sender.child.kill();
      // the browser's helpers may still be writing their last files into the profile
      rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
}

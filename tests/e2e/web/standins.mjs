// The stand-in service and agent for browser tests, both on loopback, and small helpers to drive them.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, afterEach, before } from 'node:test';
import { repoRoot, screenshot, startApp } from '../harness.mjs';
import { keepLog } from '../keptLogs.mjs';
import { waitProgressing } from '../progress.mjs';
import { during } from '../underway.mjs';

export const SERVICE = 'http://127.0.0.1:8080';
export const SIGNALING = 'ws://127.0.0.1:8080/ws/signaling';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts a TypeScript program of `cwd` with tsx; its log is kept for a failure under `name`. `own: true`
 * runs it in this Node's own process (tsx as a loader, no wrapper process), so that a signal to the
 * child reaches the program itself.
 */
function startTsx(name, cwd, args, ready, { own = false } = {}) {
  const child = own
    ? spawn(process.execPath, ['--import', 'tsx', ...args], { cwd, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(join(cwd, 'node_modules/.bin/tsx'), args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  keepLog(name, () => out);
  // tsx compiles on start, which takes a while on a loaded machine: wait as long as it works at it.
  let last = null;
  return waitProgressing(
    `${args[0]} to start`,
    async () => (last = await ready(() => out)),
    { child, name: `tsx ${args[0]}`, output: () => out },
  ).then(
    () => ({ child, log: () => out, ...last }),
    (e) => {
      child.kill();
      throw e;
    },
  );
}

export function startService() {
  return startTsx('service', join(repoRoot, 'devkit'), ['service/main.ts', '--port', '8080'], async () =>
    (await fetch(`${SERVICE}/__devkit/health`).then((r) => r.ok, () => false)) ? {} : null,
  );
}

/**
 * The agent's control port (127.0.0.1, a free port). loopCache: a folder where its agents keep
 * the test pictures they render, so that a stream streamed before starts again without rendering.
 */
export function startAgentControl({ loopCache } = {}) {
  const args = ['src/main.ts', '--control-port', '0', '--quiet', ...(loopCache ? ['--loop-cache', loopCache] : [])];
  return startTsx('agents', join(repoRoot, 'devkit/agent'), args, async (out) => {
    const m = /control listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out());
    return m ? { url: m[1] } : null;
  });
}

export async function http(base, method, path, body, headers = {}) {
  const { res, text } = await during(`${method} ${base}${path.slice(0, 100)}`, async () => {
    const r = await fetch(base + path, {
      method,
      headers: { ...headers, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { res: r, text: await r.text() };
  });
  const value = text ? JSON.parse(text) : null;
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return value;
}

export const control = (method, path, body) => http(SERVICE, method, path, body);

/** Requests the page sent since the service's log was last cleared, as "METHOD /path". */
export async function requests() {
  const { items } = await control('GET', '/__devkit/requests');
  return items.map((r) => `${r.method} ${r.path}`);
}
export const api = (token, method, path, body) => http(SERVICE, method, path, body, { Authorization: `Bearer ${token}` });

/** A fresh service session for a device of the demo account: { roomId, sessionId, token }. */
export async function newSession(deviceId = 'd-office-pc') {
  const { accessToken: token } = await control('POST', '/__devkit/tokens', { account: 'demo' });
  const { code } = await api(token, 'POST', '/api/pair-codes', { deviceId });
  const s = await api(token, 'POST', '/api/pair-codes/redeem', { code });
  return { ...s, token };
}

/** One agent on the control port; `log(name, since)` reads its logs, `wait(...)` waits for an entry. */
export async function startAgent(ctl, options) {
  const { accessToken: token } = await control('POST', '/__devkit/tokens', { account: 'demo' });
  const a = await http(ctl.url, 'POST', '/agents', { signalingUrl: SIGNALING, token, ...options });
  const base = `/agents/${a.id}`;
  return {
    id: a.id,
    state: () => http(ctl.url, 'GET', base),
    log: (name, since = 0) => http(ctl.url, 'GET', `${base}/${name}?since=${since}`),
    wait: (log, match, timeoutMs = 30_000) =>
      http(ctl.url, 'GET', `${base}/wait?log=${log}&${new URLSearchParams(match)}&timeoutMs=${timeoutMs}`),
    consent: (c) => http(ctl.url, 'POST', `${base}/consent`, c),
    /** The pictures of the loop it streams now (bytes as base64). */
    pictures: (from = 0, count = 1) => http(ctl.url, 'GET', `${base}/pictures?from=${from}&count=${count}`),
    stop: (bye = false) => http(ctl.url, 'DELETE', `${base}${bye ? '?bye=1' : ''}`).catch(() => null),
  };
}

/**
 * One stand-in agent in a process of its own, as the real agent runs on the computer. `kill()` ends
 * the process at once (no bye, no closing handshake); `restart()` kills it and starts a new process
 * for the same room, which comes back with a new key pair and joins the room again.
 * options: room, consent ("accept"), codecPolicy ("jpeg"), loopCache (a folder where the agent keeps
 * its rendered test pictures, so that a new process streams at once), args (more switches).
 */
export async function startAgentProcess({ room, consent = 'accept', codecPolicy = 'jpeg', loopCache, args = [] }) {
  const { accessToken: token } = await control('POST', '/__devkit/tokens', { account: 'demo' });
  const launch = () =>
    startTsx(
      `agent-${room}`,
      join(repoRoot, 'devkit/agent'),
      ['src/main.ts', '--signal', SIGNALING, '--room', room, '--token', token, '--consent', consent, '--codec-policy', codecPolicy, '--quiet', ...(loopCache ? ['--loop-cache', loopCache] : []), ...args],
      async (out) => {
        const m = /public key ([0-9a-f]{12})/.exec(out());
        return m ? { publicKeyHead: m[1] } : null;
      },
      { own: true },
    );
  const agent = { room };
  const kill = () => {
    const child = agent.process?.child;
    if (!child || child.exitCode != null || child.signalCode != null) return Promise.resolve();
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGKILL');
    return gone;
  };
  agent.kill = kill;
  agent.restart = async () => {
    await kill();
    agent.process = await launch();
    agent.publicKeyHead = agent.process.publicKeyHead;
    return agent;
  };
  agent.log = () => agent.process?.log() ?? '';
  agent.process = await launch();
  agent.publicKeyHead = agent.process.publicKeyHead;
  return agent;
}

/** Polls `fn` until it answers something truthy. */
export function until(what, fn, timeoutMs = 30_000) {
  return during(what, async () => {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(50);
    }
  });
}

/**
 * Records every text the element `selector` shows from now on in `window[name]` (once per page): what
 * shows for a while only, a loaded machine can let pass between two looks of a waiting test.
 */
export async function watchTexts(page, selector, name) {
  await page.evaluate(
    ([sel, key]) => {
      if (window[key]) return;
      const seen = (window[key] = []);
      const look = () => {
        const t = document.querySelector(sel)?.textContent;
        if (t && seen.at(-1) !== t) seen.push(t);
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
      look();
    },
    [selector, name],
  );
}

/** Records every session toast text the page shows from now on (window.__toastsSeen): over a picture a toast lasts 1.4 s. */
export const watchToasts = (page) => watchTexts(page, '[data-testid=session-toast]', '__toastsSeen');

/** The first toast recorded by `watchToasts` that matches `pattern`; fails with every toast seen. */
export async function toastSeen(page, pattern, timeoutMs = 30_000) {
  const re = pattern instanceof RegExp ? pattern : new RegExp(pattern.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  try {
    return await until(`a toast matching ${re}`, async () => (await page.evaluate(() => window.__toastsSeen ?? [])).find((t) => re.test(t)), timeoutMs);
  } catch (e) {
    const seen = await page.evaluate(() => window.__toastsSeen ?? []).catch(() => []);
    throw new Error(`${e.message}; toasts seen: ${JSON.stringify(seen)}`);
  }
}

export const WEBRTC_ARGS = [
  '--browser-arg=--allow-loopback-in-peer-connection',
  '--browser-arg=--disable-features=WebRtcHideLocalIpsWithMdns',
  '--browser-arg=--autoplay-policy=no-user-gesture-required',
];

/**
 * Runs `work` with the page hidden to the home page's background polls (the device list every 20 s, the
 * unread count, the heartbeat), which look whether it is shown at each turn: what the service logs
 * meanwhile is what `work` did, however long it takes.
 */
export async function withoutHomePolls(page, work) {
  await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' }));
  try {
    return await work();
  } finally {
    await page.evaluate(() => delete document.visibilityState);
  }
}

/** Stored values of a user who dismissed the first-run coach before: it does not cover the screen. */
export const RETURNING_USER = { 'dravik/firstRunCoach/v1': '1' };

/** A fresh page signed in to the demo account, on the device list. */
export async function signIn(page) {
  await page.evaluate((kept) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(kept)) localStorage.setItem(k, v);
    location.hash = '#/';
    location.reload();
  }, RETURNING_USER);
  await page.waitForSelector('[data-testid=login-account]');
  await page.fill('[data-testid=login-account]', 'demo');
  await page.fill('[data-testid=login-password]', 'demo123');
  await page.click('[data-testid=login-submit]');
  await page.waitForSelector('[data-testid=device-card]');
}

/**
 * Signs in from the sign-in form as a user types it; the guarded account ("guard") also answers its
 * second factor with the code the service sent. Ends on the device list.
 */
export async function signInAs(page, account, password) {
  await page.waitForSelector('[data-testid=login-account]');
  await page.fill('[data-testid=login-account]', account);
  await page.fill('[data-testid=login-password]', password);
  await page.click('[data-testid=login-submit]');
  if (account === 'guard') {
    await page.waitForSelector('[data-testid=totp]');
    const { items } = await control('GET', '/__devkit/codes?kind=2fa&to=guard');
    await page.fill('[data-testid=totp]', items.at(-1).code);
    await page.click('text=验证并登录');
  }
  await page.waitForSelector('[data-testid=home-page]');
}

/** Signs out from the profile page (the page must accept its confirmation dialog). */
export async function signOutFromProfile(page) {
  await page.evaluate(() => (location.hash = '#/profile'));
  await page.click('[data-testid=profile-logout]');
  await page.waitForSelector('[data-testid=login-account]');
}

/** Ends on the sign-in form, signing out first when an account is signed in. */
export async function toSignInForm(page) {
  await page.evaluate(() => (location.hash = '#/'));
  await page.locator('[data-testid=login-account]').or(page.locator('[data-testid=home-page]')).first().waitFor();
  if (await page.$('[data-testid=home-page]')) await signOutFromProfile(page);
}

/**
 * Opens a session route directly. `hooks` are the run's test hooks (the automation handle is always
 * asked for); `query` adds route parameters such as `sameAccount=1` or `remoteOs=windows`.
 */
export async function openSession(page, { roomId, sessionId }, { hooks = {}, query = '' } = {}) {
  // Through the device list, so a screen still mounted from an earlier session goes first.
  await page.evaluate(() => (location.hash = '#/home'));
  await page.waitForSelector('[data-testid=device-card]');
  await page.evaluate(
    ([r, s, h, q]) => {
      window.__telvaneTestHooks = { jointSession: true, ...h };
      location.hash = `#/session/${encodeURIComponent(r)}?role=controller&sessionId=${s}${q ? `&${q}` : ''}`;
    },
    [roomId, sessionId, hooks, query],
  );
  await page.waitForSelector('[data-testid=session-route]');
}

/**
 * Opens a session as a user does, by tapping an online device of the account on the device list: a
 * same-account session as the service answers it. Answers the service's { roomId, sessionId }.
 */
export async function openOwnDevice(page, { deviceId = 'd-office-pc', hooks = {} } = {}) {
  await page.evaluate(() => (location.hash = '#/home'));
  await page.waitForSelector(`[data-testid=device-card][data-device-id=${deviceId}]`);
  await page.evaluate((h) => (window.__telvaneTestHooks = { jointSession: true, ...h }), hooks);
  await page.click(`[data-testid=device-card][data-device-id=${deviceId}]`);
  await page.waitForSelector('[data-testid=session-route]');
  const s = (await control('GET', '/__devkit/state')).sessions.at(-1);
  return { roomId: s.roomId, sessionId: s.sessionId };
}

/** The session screen's state through the automation handle, or null before it is there. */
export const sessionState = (page) => page.evaluate(() => window.__jointSession?.getState() ?? null);

/** Waits until keys are exchanged and "ctrl" is open (and, with `picture`, a picture was shown). */
export const linked = (page, { picture = false, timeoutMs } = {}) =>
  until(
    picture ? 'keys exchanged, "ctrl" open and a picture' : 'keys exchanged and "ctrl" open',
    async () => {
      const st = await sessionState(page);
      return st?.kexDone && st?.chOpen && (!picture || st?.hasVideo);
    },
    timeoutMs,
  );

/**
 * Stream settings for tests of controls and input, which need a picture but not a full stream: the
 * "清晰" quality (1280 px long edge) at 15 fps without adaptive quality, so a loaded machine spends
 * its time on what they check. Stored before the session opens; the stream controls apply them.
 */
export async function lightStream(page) {
  await page.evaluate(() => {
    localStorage.setItem('dravik/quality', 'clear');
    localStorage.setItem('dravik/frameRate', '15');
    localStorage.setItem('dravik/adaptiveQuality', 'false');
  });
}

/**
 * Waits until the pictures of `lightStream` are the ones painted: the canvas has a picture's size (not
 * the element's default 300 x 150, which a test would map its taps by) of at most 1280 px.
 */
export const lightStreamRunning = (page) =>
  until('the lighter picture', () =>
    page.evaluate(() => {
      const c = document.querySelector('[data-testid=session-canvas]');
      return !!c && c.width > 0 && c.width <= 1280 && !(c.width === 300 && c.height === 150);
    }),
  );

/**
 * The stand-ins and the window host with a control session running on a lighter JPEG stream, as the
 * tests of controls and input want it: { service, agents, app, agent }, put into `parts` as each starts,
 * so that an `after` ends what started even when a later step failed.
 */
async function startControlSession(parts = {}) {
  parts.service = await startService();
  parts.agents = await startAgentControl();
  parts.app = await startApp({ args: WEBRTC_ARGS });
  const { page } = parts.app;
  await signIn(page);
  const s = await newSession();
  parts.agent = await startAgent(parts.agents, { room: s.roomId, consent: 'accept', codecPolicy: 'jpeg' });
  await lightStream(page);
  await openSession(page, s, { query: 'remoteOs=windows' });
  await linked(page, { picture: true });
  await lightStreamRunning(page);
  return parts;
}

/**
 * The hooks of a describe() whose tests share one control session: the answer holds its parts
 * (service, agents, app, agent and a CDP session of the page) once `before` ran. A failed test
 * leaves a screenshot named after `shots`.
 */
export function sharedControlSession(shots) {
  const s = {};
  before(async () => {
    await startControlSession(s);
    s.cdp = await s.app.page.context().newCDPSession(s.app.page);
  });
  if (shots) {
    afterEach(async (t) => {
      if (s.app && t.passed === false) await screenshot(s.app.page, `${shots}-failed-${t.name.slice(0, 24).replace(/\W+/g, '-')}`).catch(() => {});
    });
  }
  after(async () => {
    await s.agent?.stop();
    if (s.app) await s.app.stop();
    s.agents?.child.kill();
    s.service?.child.kill();
  });
  return s;
}

// What the window host leaves for other users of the machine: its data folder, profile and port
// file are the owner's alone, it keeps no data in a shared place when HOME is unknown, and the web
// view runs in Chromium's sandbox unless the process is root.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { invokeInPage, processesMentioning, repoRoot, startApp } from './harness.mjs';

const binary = process.env.TELVANE_BINARY ?? join(repoRoot, 'build/telvane');
const mode = (p) => statSync(p).mode & 0o7777;
const isRoot = process.getuid() === 0;
const NOBODY = 65534;

function processStatus(pid) {
  try {
    return readFileSync(`/proc/${pid}/status`, 'utf8');
  } catch {
    return '';
  }
}

/** Every renderer of this namespace, with its command line and status. */
function renderers() {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    let cmd = '';
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    if (cmd.includes('--type=renderer')) found.push({ pid, cmd, status: processStatus(pid) });
  }
  return found;
}

// The browser's processes rewrite their titles: the switches are separated by NULs or spaces.
const browserCommandLines = (app) =>
  processesMentioning(app.profileDir).map((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    } catch {
      return [];
    }
  });

describe('window host: files and folders', () => {
  test('the data folder and the profile are 0700 (a looser one is tightened), the port file 0600', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'telvane-modes-'));
    chmodSync(dataDir, 0o755);
    const app = await startApp({ dataDir });
    try {
      assert.equal(mode(dataDir), 0o700);
      assert.equal(mode(app.profileDir), 0o700);
      assert.equal(mode(join(app.profileDir, 'DevToolsActivePort')), 0o600);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  test('without HOME it refuses to start and says why, and nothing lands in /tmp', async () => {
    const fallback = '/tmp/com.orvanta.mobile';
    const existed = existsSync(fallback);
    const env = { ...process.env };
    delete env.HOME;
    delete env.XDG_DATA_HOME;
    const child = spawn(binary, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    // Once its output is whole: 'exit' can come before the last of it.
    const code = await new Promise((r) => child.on('close', (c) => r(c)));
    assert.equal(code, 1, err);
    assert.match(err, /no data folder: HOME is not set \(set HOME or XDG_DATA_HOME, or pass --data-dir=DIR\)/);
    if (!existed) assert.equal(existsSync(fallback), false);
  });
});

describe('window host: the web view sandbox', () => {
  test('as root it runs without the sandbox and says so once', { skip: !isRoot && 'not root' }, async () => {
    const app = await startApp();
    try {
      const log = await app.logged(/\[shell\] running as root: the web view runs without its sandbox/);
      assert.equal(log.match(/\[shell\] running as root: the web view runs without its sandbox/g).length, 1);
      assert.ok(browserCommandLines(app).some((a) => a.includes('--no-sandbox')));
    } finally {
      await app.stop();
    }
  });

  test('as a normal user the web view runs in its sandbox', async () => {
    // As root the app is started as the user nobody; otherwise as whoever runs the tests.
    const home = mkdtempSync(join(tmpdir(), 'telvane-user-'));
    if (isRoot) chownSync(home, NOBODY, NOBODY);
    const wrap = isRoot ? ['setpriv', `--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', 'env', `HOME=${home}`] : [];
    const app = await startApp({ dataDir: join(home, 'data'), wrap, env: { HOME: home } });
    try {
      assert.doesNotMatch(app.log(), /running as root/);
      const lines = browserCommandLines(app);
      assert.ok(lines.length > 0);
      assert.ok(lines.every((a) => !a.includes('--no-sandbox')), JSON.stringify(lines));
      const uid = String(process.getuid() === 0 ? NOBODY : process.getuid());
      const ours = renderers().filter((r) => new RegExp(`^Uid:\\s+${uid}\\s`, 'm').test(r.status));
      assert.ok(ours.length > 0, 'a renderer of the app');
      // Chromium's renderer sandbox: a seccomp filter (mode 2) on every renderer.
      for (const r of ours) assert.match(r.status, /^Seccomp:\s+2$/m, r.cmd.slice(0, 200));
      assert.deepEqual(await invokeInPage(app.page, 'greet', { name: 'sandboxed' }), {
        ok: true,
        value: 'hello, sandboxed (vorlith M0 ready)',
      });
    } finally {
      await app.stop();
      rmSync(home, { recursive: true, force: true });
    }
  });
});

describe('window host: headed, as root', () => {
  test('no warning bar about the missing sandbox takes room from the page', { skip: !isRoot && 'not root' }, async () => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const display = await new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(`:${text.trim()}`);
      });
      xvfb.on('exit', (c) => reject(new Error(`Xvfb ended with ${c}`)));
    });
    let app;
    try {
      app = await startApp({ headless: false, env: { DISPLAY: display } });
      await app.page.waitForFunction(() => document.visibilityState === 'visible');
      const size = await app.page.evaluate(() => ({ inner: innerHeight, outer: outerHeight }));
      assert.equal(size.inner, size.outer, JSON.stringify(size));
    } finally {
      await app?.stop();
      xvfb.kill();
    }
  });
});

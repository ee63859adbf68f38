// scripts/run.sh's start-up waits, against stand-ins for what it starts: a copy of its scripts in a
// folder whose build/telvane and tsx programs are small shell scripts. A stand-in agent that takes
// longer than the bound without progress, but keeps working, is waited for; one that ends at once
// with an empty log, or hangs without a sign of work, ends run.sh with a message that says so.
// Every process a test starts carries a mark in its environment, so that the file ends them all,
// whatever a test left running.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';
import { repoRoot } from '../harness.mjs';
import { until } from './standins.mjs';

const root = mkdtempSync(join(tmpdir(), 'telvane-run-waits-'));
const mark = `TELVANE_RUN_WAITS=${root}`;

/** The processes that carry this file's mark: run.sh and everything below it, however far. */
function marked() {
  return readdirSync('/proc')
    .filter((pid) => /^\d+$/.test(pid))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mark);
      } catch {
        return false; // gone meanwhile
      }
    })
    .map(Number);
}

function program(path, text) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, `#!/bin/bash\n${text}\n`);
  chmodSync(path, 0o755);
}

// The fakes end on SIGTERM with status 0, as the real programs do: the trap is their first line, so a
// SIGTERM at any point of their start ends them so (and their background sleep with them). They say
// they are ready only after it.
const onTerm = `trap 'kill $(jobs -p) 2>/dev/null; exit 0' TERM`;
const untilTerm = `sleep infinity &\nwait`;

// The fake agent: $FAKE_AGENT says how it starts.
const agent = `${onTerm}
case "$FAKE_AGENT" in
  dead) exit 1 ;;
  hung) exec sleep infinity ;;
  busy)  # works without a word for $FAKE_SECONDS s (as tsx compiling does), then answers
    end=$(( $(date +%s) + FAKE_SECONDS ))
    while [ "$(date +%s)" -lt "$end" ]; do :; done ;;
  talky)  # says what it does for $FAKE_SECONDS s without using the processor, then answers
    for ((i = 0; i < FAKE_SECONDS * 4; i++)); do echo "loading part $i"; sleep 0.25; done ;;
esac
echo "agent: answering every new session"
${untilTerm}`;

/** A copy of run.sh and what it sources, with stand-ins for the programs it starts. */
function layout(name) {
  const dir = join(root, name);
  mkdirSync(join(dir, 'scripts'), { recursive: true });
  for (const f of ['run.sh', 'wait.sh', 'keyring-session.sh']) copyFileSync(join(repoRoot, 'scripts', f), join(dir, 'scripts', f));
  // $FAKE_APP_HOLD: seconds the app takes before it is ready (a start held back on a busy machine).
  program(join(dir, 'build/telvane'), `${onTerm}\nsleep "\${FAKE_APP_HOLD:-0}"\necho "telvane: ready"\n${untilTerm}`);
  program(join(dir, 'devkit/node_modules/.bin/tsx'), `${onTerm}\necho "service on http://127.0.0.1:8080"\n${untilTerm}`);
  program(join(dir, 'devkit/agent/node_modules/.bin/tsx'), agent);
  return dir;
}

/** Starts the copy's run.sh; answers { child, output(), exited(), ended }. */
function runSh(dir, env, args = []) {
  const child = spawn('bash', [join(dir, 'scripts/run.sh'), '--no-build', `--data-dir=${join(dir, 'data')}`, ...args], {
    env: { ...process.env, TELVANE_WAIT_SAY: '1', TELVANE_RUN_WAITS: root, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let exit = null;
  for (const s of [child.stdout, child.stderr]) s.on('data', (d) => (out += d));
  // Once its output is complete: the pipes close when run.sh and everything below it have ended.
  child.on('close', (code, signal) => (exit = { code, signal }));
  const ended = () => until('run.sh to end', () => exit, 120_000);
  return { child, output: () => out, exited: () => exit, ended };
}

describe('scripts/run.sh start-up waits', () => {
  after(async () => {
    await until('every process of the file to end', () => {
      for (const pid of marked()) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // gone meanwhile
        }
      }
      return marked().length === 0;
    });
    rmSync(root, { recursive: true, force: true });
  });

  for (const kind of ['busy', 'talky']) {
    test(`an agent that keeps working (${kind}) for longer than the bound is waited for`, async () => {
      // Two seconds without progress would end the wait; the agent needs six. The app takes a second
      // to be ready, and SIGTERM comes once it says it is.
      const r = runSh(layout(kind), { FAKE_AGENT: kind, FAKE_SECONDS: '6', TELVANE_WAIT_IDLE: '2', FAKE_APP_HOLD: '1' });
      await until('run.sh to say the agent answers and the app to be ready', () => {
        if (r.exited()) throw new Error(`run.sh ended ${JSON.stringify(r.exited())}:\n${r.output()}`);
        return /run: stop with Ctrl-C/.test(r.output()) && /telvane: ready/.test(r.output());
      }, 120_000);
      const out = r.output();
      assert.match(out, /run: starting the stand-in agent/);
      assert.match(out, /run: waiting for the stand-in agent to answer new sessions \(\d+ s so far; the stand-in agent is working\)/);
      assert.match(out, /run: the stand-in agent answers every session/);
      assert.doesNotMatch(out, /gave up/);
      r.child.kill('SIGTERM');
      assert.deepEqual(await r.ended(), { code: 0, signal: null }, r.output());
    });
  }

  test('an agent that ends at once with an empty log: run.sh says so, with its command, and ends', async () => {
    const r = runSh(layout('dead'), { FAKE_AGENT: 'dead' });
    const end = await r.ended();
    const out = r.output();
    assert.equal(end.code, 1, out);
    assert.match(out, /run: gave up waiting for the stand-in agent to answer new sessions: the stand-in agent ended \(status 1\)/);
    assert.match(out, /run: {3}its command: node_modules\/\.bin\/tsx src\/main\.ts --serve http:\/\/127\.0\.0\.1:8080 --audio opus --quiet \(in devkit\/agent\) \(pid \d+, ran \d+ s\)/);
    assert.match(out, /run: {3}its log is empty/);
    assert.doesNotMatch(out, /stop with Ctrl-C/);
  });

  test('an agent that hangs without a sign of work: run.sh gives up after the bound and shows what it was doing', async () => {
    const r = runSh(layout('hung'), { FAKE_AGENT: 'hung', TELVANE_WAIT_IDLE: '2' });
    const end = await r.ended();
    const out = r.output();
    assert.equal(end.code, 1, out);
    assert.match(out, /run: gave up waiting for the stand-in agent to answer new sessions: the stand-in agent is still running but showed no progress for \d+ s/);
    assert.match(out, /its command: node_modules\/\.bin\/tsx src\/main\.ts --serve/);
    assert.match(out, /run: {3}its log is empty/);
    assert.equal(existsSync(join(root, 'hung/data/webview/DevToolsActivePort')), false);
  });

  test('an app that ends before naming its DevTools port ends run.sh with its status', async () => {
    const dir = layout('app-dead');
    program(join(dir, 'build/telvane'), 'echo "telvane: cannot start the web view" >&2\nexit 3');
    const r = runSh(dir, { FAKE_AGENT: 'talky', FAKE_SECONDS: '0' }, ['--remote-debugging-port=0']);
    const end = await r.ended();
    const out = r.output();
    assert.equal(end.code, 3, out);
    assert.match(out, /telvane: cannot start the web view/);
    assert.match(out, /run: gave up waiting for the web view to name its DevTools port in \S+: build\/telvane ended \(status 3\)/);
    assert.match(out, /run: {3}its command: build\/telvane --data-dir=\S+ --remote-debugging-port=0 /);
  });
});

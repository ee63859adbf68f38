// What a browser test file is doing, and its own time limit. The test it is in comes from hooks run
// around every test; the waits under way are the ones the harness and the helpers announce (`during`,
// `waitStarted`), Playwright's calls included. A file still running when its limit comes
// (TELVANE_E2E_FILE_LIMIT seconds, default 300) is cut: it says which test and which waits it was in,
// takes the steps asked for at a cut (`atCut`: the logs kept), ends the processes it started and ends with
// status 1.
// run.sh loads this module into every test file (node --import); the limit and the hooks live only
// in a test file's own process.
import { basename, dirname, relative } from 'node:path';
import { after, afterEach, beforeEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { commandLine, processesBelow } from './procTable.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const seconds = (v, fallback) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Number(v) : fallback);
export const fileLimitS = seconds(process.env.TELVANE_E2E_FILE_LIMIT, 300);
/** The test file this process runs, as run.sh names it (relative to tests/e2e). */
export const testFile = process.argv[1] ? relative(here, process.argv[1]) : 'this file';
/** The same as a folder name: web/files.test.mjs -> web-files. */
export const testFileStem = testFile.replace(/(\.test)?\.mjs$/, '').replace(/[^\w.-]+/g, '-') || basename(testFile);

const waits = new Set();
const cutSteps = [];
let current = null;
let last = null;
let finished = false;

/** Marks a wait as under way until the answered function is called. */
export function waitStarted(what) {
  const w = { what, since: Date.now() };
  waits.add(w);
  return () => waits.delete(w);
}

/** Runs `work` as the wait named `what`. */
export async function during(what, work) {
  const done = waitStarted(what);
  try {
    return await work();
  } finally {
    done();
  }
}

/** A step for a cut, run before the file ends (the logs kept). */
export function atCut(step) {
  cutSteps.push(step);
}

const ago = (t) => `${Math.round((Date.now() - t) / 1000)} s`;

/** Which test the file is in and which waits are under way, in lines for a reader. */
export function underway() {
  const lines = [];
  if (current) lines.push(`in test "${current.name}" (for ${ago(current.since)})`);
  else if (finished) {
    lines.push('after its last test: what it started keeps it running (a process, a socket or a timer); its processes:');
    const below = commandsBelow(process.pid);
    lines.push(...(below.length ? below.map((p) => `  ${p}`) : ['  none']));
  } else if (last) lines.push(`between tests, after "${last}" (in a hook, or setting up the next suite)`);
  else lines.push('before its first test (in the set-up of its suites)');
  if (!waits.size) lines.push('no wait under way');
  else {
    lines.push('waiting for:');
    for (const w of [...waits].sort((a, b) => a.since - b.since)) lines.push(`  ${w.what} (for ${ago(w.since)})`);
  }
  return lines;
}

/** The processes below `pid`, however far, as "pid command line". */
const commandsBelow = (pid) =>
  processesBelow(pid)
    .map((p) => [p, commandLine(p)])
    .filter(([, command]) => command)
    .map(([p, command]) => `${p} ${command.slice(0, 160)}`);

async function cut() {
  const say = (line) => process.stderr.write(`${line}\n`);
  say(`${testFile}: cut at its limit of ${fileLimitS} s (TELVANE_E2E_FILE_LIMIT)`);
  for (const line of underway()) say(`  ${line}`);
  for (const step of cutSteps) {
    try {
      await step();
    } catch (e) {
      say(`  (a step of the cut failed: ${e?.message ?? e})`);
    }
  }
  for (const p of processesBelow(process.pid)) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
  process.exit(1);
}

if (process.env.NODE_TEST_CONTEXT) {
  beforeEach((t) => {
    current = { name: t.fullName ?? t.name, since: Date.now() };
  });
  afterEach(() => {
    last = current?.name ?? last;
    current = null;
  });
  after(() => {
    finished = true;
  });
  setTimeout(cut, fileLimitS * 1000).unref();
}

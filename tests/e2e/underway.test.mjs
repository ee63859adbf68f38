// A test file's own time limit (underway.mjs): cut at it, a file says which test and which waits it
// was in, keeps the logs of what it started (keptLogs.mjs) and ends failed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { artifactsDir } from './paths.mjs';
import { until } from './web/standins.mjs';

const here = dirname(fileURLToPath(import.meta.url));

/** Runs `fixture` as a file of its own runner with a limit of 3 s; answers its output once it ended. */
async function cutFile(fixture) {
  const env = { ...process.env, TELVANE_E2E_FILE_LIMIT: '3' };
  delete env.NODE_TEST_CONTEXT; // a runner of its own, not a file of this one
  const child = spawn(process.execPath, ['--import', join(here, 'underway.mjs'), '--test', fixture], { cwd: here, env });
  let out = '';
  for (const s of [child.stdout, child.stderr]) s.on('data', (d) => (out += d));
  let end = null;
  child.on('close', (code) => (end = { code }));
  await until('the cut file to end', () => end, 120_000);
  assert.notEqual(end.code, 0, out);
  assert.match(out, new RegExp(`${fixture.replace(/[./]/g, '\\$&')}: cut at its limit of 3 s`));
  return out;
}

test('a file cut at its limit says which test and which wait it was in, and keeps its logs', async () => {
  const out = await cutFile('fixtures/outlasting.mjs');
  assert.match(out, /in test "a test that waits for what never comes" \(for \d+ s\)/);
  assert.match(out, /waiting for:\n(# )? {4}a sign that never comes \(for \d+ s\)/);
  assert.match(out, /--- 1-stand-in\.log \(2 lines\), the last 2:\n(# )?starting\n(# )?listening on 127\.0\.0\.1:1/);
  assert.equal(readFileSync(join(artifactsDir, 'logs/fixtures-outlasting/1-stand-in.log'), 'utf8'), 'starting\nlistening on 127.0.0.1:1\n');
});

test('a file kept running after its last test by a process it left says so and names the process, and ends it', async () => {
  const out = await cutFile('fixtures/leaving-a-process.mjs');
  assert.match(out, /after its last test: what it started keeps it running/);
  const pid = Number(/^(?:# )? {4}(\d+) sleep infinity$/m.exec(out)?.[1]);
  assert.ok(pid, out);
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' }, 'the process it left is ended');
});

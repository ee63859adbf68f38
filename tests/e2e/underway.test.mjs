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

test('a file cut at its limit says which test and which wait it was in, and keeps its logs', async () => {
  const env = { ...process.env, TELVANE_E2E_FILE_LIMIT: '3' };
  delete env.NODE_TEST_CONTEXT; // a runner of its own, not a file of this one
  const child = spawn(process.execPath, ['--import', join(here, 'underway.mjs'), '--test', 'fixtures/outlasting.mjs'], { cwd: here, env });
  let out = '';
  for (const s of [child.stdout, child.stderr]) s.on('data', (d) => (out += d));
  let end = null;
  child.on('close', (code) => (end = { code }));
  await until('the cut file to end', () => end, 120_000);
  assert.notEqual(end.code, 0, out);
  assert.match(out, /fixtures\/outlasting\.mjs: cut at its limit of 3 s/);
  assert.match(out, /in test "a test that waits for what never comes" \(for \d+ s\)/);
  assert.match(out, /waiting for:\n(# )? {4}a sign that never comes \(for \d+ s\)/);
  assert.match(out, /--- 1-stand-in\.log \(2 lines\), the last 2:\n(# )?starting\n(# )?listening on 127\.0\.0\.1:1/);
  assert.equal(readFileSync(join(artifactsDir, 'logs/fixtures-outlasting/1-stand-in.log'), 'utf8'), 'starting\nlistening on 127.0.0.1:1\n');
});

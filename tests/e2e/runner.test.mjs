// run.sh takes a test file named from where it is called or from its own folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { repoRoot } from './paths.mjs';
import { until } from './web/standins.mjs';

const here = dirname(fileURLToPath(import.meta.url));

test('run.sh runs a file named from the checkout, from its folder or relative to its folder', async () => {
  const cases = [
    [repoRoot, 'tests/e2e/underway.test.mjs'],
    [here, 'underway.test.mjs'],
    [join(here, 'web'), '../underway.test.mjs'],
    [repoRoot, 'underway.test.mjs'],
  ];
  for (const [cwd, file] of cases) {
    const env = { ...process.env };
    delete env.NODE_TEST_CONTEXT; // a runner of its own, not a file of this one
    // The file is loaded and its one test left out, so that nothing but the naming is tried.
    const child = spawn('bash', [join(here, 'run.sh'), file, '--test-name-pattern=^$'], { cwd, env });
    let out = '';
    for (const s of [child.stdout, child.stderr]) s.on('data', (d) => (out += d));
    let end = null;
    child.on('close', (code) => (end = { code }));
    await until(`run.sh ${file} from ${cwd} to end`, () => end, 120_000);
    assert.equal(end.code, 0, `${file} from ${cwd}:\n${out}`);
    assert.match(out, /# tests [1-9]\d*\n(.*\n)*# fail 0/, `${file} from ${cwd}:\n${out}`);
  }
});

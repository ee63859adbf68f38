// The logs of the processes a browser test file starts (the app, the stand-ins), kept for a failure:
// when a test fails or times out, when the file is cut at its limit, and when the file ends failed
// without a failed test (a failed set-up), each log goes whole to test-artifacts/logs/<file>/ and its
// last lines to the output.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach } from 'node:test';
import { artifactsDir } from './paths.mjs';
import { atCut, testFile, testFileStem } from './underway.mjs';

const TAIL = 20;
const logs = [];
let told = false;

/** Keeps `text()` (the whole log so far) under `name` for a failure. */
export function keepLog(name, text) {
  logs.push({ file: `${logs.length + 1}-${name.replace(/[^\w.-]+/g, '-')}.log`, text });
}

const folder = () => join(artifactsDir, 'logs', testFileStem);

function write() {
  rmSync(folder(), { recursive: true, force: true });
  mkdirSync(folder(), { recursive: true });
  for (const l of logs) writeFileSync(join(folder(), l.file), l.text());
}

/** Writes every log kept and prints its last lines, saying why. */
export function saveLogs(why) {
  if (!logs.length) return;
  write();
  told = true;
  const out = [`${testFile}: ${why}; the logs of what it started are in ${folder()}:`];
  for (const l of logs) {
    const lines = l.text().trimEnd().split('\n');
    out.push(`--- ${l.file} (${lines.length} lines), the last ${Math.min(TAIL, lines.length)}:`, ...lines.slice(-TAIL));
  }
  process.stderr.write(`${out.join('\n')}\n`);
}

if (process.env.NODE_TEST_CONTEXT) {
  // What an earlier run of this file kept would pass for this run's.
  rmSync(folder(), { recursive: true, force: true });
  afterEach((t) => {
    if (t.passed === false) saveLogs(`"${t.name}" failed`);
  });
  atCut(() => saveLogs('cut at its limit'));
  // A failed file keeps its logs as they are at its end, whole; they are printed if no test said so.
  process.on('exit', (code) => {
    if (code === 0 || !logs.length) return;
    if (told) write();
    else saveLogs('it failed');
  });
}

// The harness's waits for a process (progress.mjs) against small shell programs: one that keeps
// working for longer than the bound is waited for; one that ends at once or hangs ends the wait
// with a message that says what it was doing.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { describe, test } from 'node:test';
import { waitProgressing } from './progress.mjs';

function start(script) {
  const child = spawn('bash', ['-c', script], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  for (const s of [child.stdout, child.stderr]) s.on('data', (d) => (out += d));
  return { child, output: () => out };
}

const ready = (p) => () => p.output().includes('ready');

describe('waits for a process while it makes progress', () => {
  test('one that works for longer than the idle bound, busy or talking, is waited for', async () => {
    const busy = start('end=$(( $(date +%s) + 5 )); while [ "$(date +%s)" -lt "$end" ]; do :; done; echo ready; sleep infinity');
    const talky = start('for i in $(seq 20); do echo "part $i"; sleep 0.25; done; echo ready; sleep infinity');
    const said = [];
    try {
      for (const p of [busy, talky]) {
        await waitProgressing('it to be ready', ready(p), { ...p, name: 'the program', idleMs: 2000, sayAfterMs: 1000, say: (l) => said.push(l) });
      }
    } finally {
      busy.child.kill();
      talky.child.kill();
    }
    assert.match(said[0], /^waiting for it to be ready \(\d+ s so far; the program is working\)$/);
  });

  test('one that ends at once with no output: what it was, that its output is empty', async () => {
    const p = start('exit 4');
    await assert.rejects(
      waitProgressing('it to be ready', ready(p), { ...p, name: 'the program' }),
      (e) => {
        assert.match(e.message, /^gave up waiting for it to be ready: the program ended \(status 4\)$/m);
        assert.match(e.message, /^ {2}its command: bash -c exit 4 \(pid \d+, ran \d+ s\)$/m);
        assert.match(e.message, /^ {2}its output is empty$/m);
        return true;
      },
    );
  });

  test('one that hangs after a few words: the idle bound ends the wait, with its last lines', async () => {
    const p = start('for i in $(seq 40); do echo "line $i"; done; exec sleep infinity');
    try {
      await assert.rejects(
        waitProgressing('it to be ready', ready(p), { ...p, name: 'the program', idleMs: 2000, say: () => {} }),
        (e) => {
          assert.match(e.message, /the program is still running but showed no progress for \d+ s/);
          assert.match(e.message, /its command: bash -c for i in/);
          assert.match(e.message, /the last lines of its output:\nline 11\n[^]*line 40$/);
          assert.doesNotMatch(e.message, /line 10\n/);
          return true;
        },
      );
    } finally {
      p.child.kill();
    }
  });
});

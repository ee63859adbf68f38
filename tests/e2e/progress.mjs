// Waiting for a process to get somewhere: as long as it lives and makes progress (its output grows,
// or it or a process below it uses the processor), with bounds generous enough for a busy 2-core
// machine. The bounds come from the environment as in scripts/wait.sh: TELVANE_WAIT_IDLE seconds
// without progress (default 120), TELVANE_WAIT_MAX seconds in all (default 1200), and a first word
// on what it waits for after TELVANE_WAIT_SAY seconds (default 5).
import { processTable, within } from './procTable.mjs';
import { waitStarted } from './underway.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const seconds = (name, fallback) => {
  const v = Number(process.env[name]);
  return (Number.isFinite(v) && v > 0 ? v : fallback) * 1000;
};

/** Clock ticks of processor time used by `pid` and every process below it (ended ones that were waited for included). */
export function cpuTicks(pid) {
  const table = processTable();
  let sum = 0;
  for (const [p, { ticks }] of table) if (within(table, p, pid)) sum += ticks;
  return sum;
}

/**
 * Polls `check` until it answers something truthy, and answers that, while the process `child` (a
 * ChildProcess) lives and makes progress. `name` names the process and `output()` answers what it has
 * written so far. Throws when the process ended, showed no progress for the idle bound, or the wait
 * outlasted its whole bound; the message says which, with the last lines of its output or that the output
 * is empty, its command line and how long it ran. Options: idleMs, maxMs, sayAfterMs (the environment's
 * by default), say (where the word on waiting goes: standard error), startedAt (when the process started;
 * now by default). The wait is announced as under way (underway.mjs).
 */
export async function waitProgressing(what, check, waiting) {
  const done = waitStarted(`${what} (from ${waiting.name})`);
  try {
    return await waitFor(what, check, waiting);
  } finally {
    done();
  }
}

async function waitFor(what, check, { child, name, output = () => '', ...options }) {
  const idleMs = options.idleMs ?? seconds('TELVANE_WAIT_IDLE', 120);
  const maxMs = options.maxMs ?? seconds('TELVANE_WAIT_MAX', 1200);
  const sayAfterMs = options.sayAfterMs ?? seconds('TELVANE_WAIT_SAY', 5);
  const say = options.say ?? ((line) => process.stderr.write(`${line}\n`));
  const startedAt = options.startedAt ?? Date.now();
  const command = [child.spawnfile, ...child.spawnargs.slice(1)].join(' ');
  const t0 = Date.now();
  let lastProgress = t0;
  let lastLook = t0;
  let nextSay = t0 + sayAfterMs;
  let size = output().length;
  let ticks = cpuTicks(child.pid);
  const gaveUp = (why) => {
    const out = output();
    const tail = out.trimEnd().split('\n').slice(-30).join('\n');
    const ran = Math.round((Date.now() - startedAt) / 1000);
    return new Error(
      `gave up waiting for ${what}: ${name} ${why}\n` +
        `  its command: ${command} (pid ${child.pid}, ran ${ran} s)\n` +
        (out.trim() ? `  the last lines of its output:\n${tail}` : '  its output is empty'),
    );
  };
  for (;;) {
    const v = await check();
    if (v) return v;
    const ended = child.exitCode != null || child.signalCode != null;
    if (ended) {
      const again = await check();
      if (again) return again;
      throw gaveUp(`ended (${child.signalCode ? `signal ${child.signalCode}` : `status ${child.exitCode}`})`);
    }
    const now = Date.now();
    if (now - lastLook >= 1000) {
      lastLook = now;
      const s = output().length;
      const t = cpuTicks(child.pid);
      if (s !== size || t !== ticks) {
        size = s;
        ticks = t;
        lastProgress = now;
      }
      const quiet = now - lastProgress;
      if (now >= nextSay) {
        const how = quiet >= 5000 ? `showing no sign of work for ${Math.round(quiet / 1000)} s` : 'working';
        say(`waiting for ${what} (${Math.round((now - t0) / 1000)} s so far; ${name} is ${how})`);
        nextSay = now + 30_000;
      }
      if (quiet >= idleMs) {
        throw gaveUp(`is still running but showed no progress for ${Math.round(quiet / 1000)} s (its output did not grow and it used no processor time)`);
      }
      if (now - t0 >= maxMs) throw gaveUp(`was still working after ${Math.round((now - t0) / 1000)} s`);
    }
    await sleep(50);
  }
}

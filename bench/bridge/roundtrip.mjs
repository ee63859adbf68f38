// Page -> native -> page round trips through the window host, timed in the
// page: a small call and a 1 MiB argument echoed back (greet echoes its name),
// on the DevTools binding (the baseline) and on the fast path, in one run.
// Prints figures; never fails on them.
import { startApp } from '../../tests/e2e/harness.mjs';

const SMALL_RUNS = Number(process.env.BENCH_SMALL_RUNS ?? 2000);
const LARGE_RUNS = Number(process.env.BENCH_LARGE_RUNS ?? 40);

async function measure(page, size, runs) {
  return page.evaluate(
    async ([n, count]) => {
      const name = 'x'.repeat(n);
      const invoke = window.__TELVANE_IPC__.invoke;
      for (let i = 0; i < Math.min(50, count); i++) await invoke('greet', { name }); // warm-up
      const times = [];
      const start = performance.now();
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        const answer = await invoke('greet', { name });
        times.push(performance.now() - t0);
        if (answer.length !== n + 26) throw new Error('wrong answer');
      }
      // The page's clock is coarse (0.1 ms): the mean over the whole run is finer.
      const mean = (performance.now() - start) / count;
      // The page's own share: serialising the call and reading the answer.
      const replyText = JSON.stringify({ id: 1, ok: `hello, ${name} (vorlith M0 ready)` });
      const floor = [];
      for (let i = 0; i < Math.min(count, 200); i++) {
        const t0 = performance.now();
        JSON.stringify({ id: i, cmd: 'greet', payload: { name } });
        JSON.parse(replyText);
        floor.push(performance.now() - t0);
      }
      const stats = (a) => {
        const s = [...a].sort((x, y) => x - y);
        const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
        return { median: q(0.5), p90: q(0.9), p99: q(0.99) };
      };
      return { ...stats(times), mean, floor: stats(floor).median };
    },
    [size, runs],
  );
}

async function run(label, args) {
  const app = await startApp({ args });
  try {
    const small = await measure(app.page, 1, SMALL_RUNS);
    const large = await measure(app.page, 1 << 20, LARGE_RUNS);
    return { label, small, large };
  } finally {
    await app.stop();
  }
}

const fmt = (ms) => `${ms.toFixed(3)} ms`;
const results = [await run('binding (baseline)', ['--bridge=binding']), await run('fast path', [])];
console.log(`bridge round trip, greet; ${SMALL_RUNS} small calls, ${LARGE_RUNS} calls of 1 MiB`);
console.log('path                 small median  small mean  small p90   1 MiB median  1 MiB p90   page JSON share (1 MiB)');
for (const r of results) {
  console.log(
    `${r.label.padEnd(20)} ${fmt(r.small.median).padEnd(13)} ${fmt(r.small.mean).padEnd(11)} ${fmt(r.small.p90).padEnd(11)} ${fmt(r.large.median).padEnd(13)} ${fmt(r.large.p90).padEnd(11)} ${fmt(r.large.floor)}`,
  );
}
const [base, fast] = results;
console.log(
  `fast path / binding: small ${(fast.small.median / base.small.median).toFixed(2)}x, 1 MiB ${(fast.large.median / base.large.median).toFixed(2)}x`,
);
console.log('goals: small call <= 0.5 ms median, 1 MiB round trip <= 20 ms');

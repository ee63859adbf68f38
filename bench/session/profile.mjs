// A CPU profile of the page's main thread over one phase (BENCH_PROFILE=1): how busy it was and
// where its time went, by function (self time).

export async function startProfile(cdp) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 500 });
  await cdp.send('Profiler.start');
}

export async function stopProfile(cdp, top = 12) {
  const { profile } = await cdp.send('Profiler.stop');
  await cdp.send('Profiler.disable');
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  let total = 0;
  for (const id of profile.samples) {
    const n = byId.get(id);
    const f = n.callFrame;
    const url = f.url ? f.url.split('/').pop() : '';
    const key = `${f.functionName || '(anonymous)'}${url ? ` ${url}:${f.lineNumber + 1}` : ''}`;
    self.set(key, (self.get(key) ?? 0) + 1);
    total++;
  }
  const idle = self.get('(idle)') ?? 0;
  const rows = [...self].filter(([k]) => k !== '(idle)').sort((a, b) => b[1] - a[1]).slice(0, top);
  const lines = [`    main thread busy ${((100 * (total - idle)) / Math.max(1, total)).toFixed(0)} % of ${total} samples; most self time:`];
  for (const [k, n] of rows) lines.push(`      ${((100 * n) / total).toFixed(1).padStart(5)} %  ${k}`);
  return lines.join('\n');
}

// A trace of the renderer over one phase (BENCH_TRACE=1): the main thread's busy share and its
// top-level tasks by where they were posted from, with the events they ran longest.
export async function startTrace(cdp) {
  await cdp.send('Tracing.start', {
    transferMode: 'ReturnAsStream',
    traceConfig: { includedCategories: ['toplevel', 'toplevel.flow', 'devtools.timeline', 'blink', 'webrtc', 'v8', 'disabled-by-default-devtools.timeline'] },
  });
}

export async function stopTrace(cdp, top = 14) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  let text = '';
  for (;;) {
    const r = await cdp.send('IO.read', { handle: stream, size: 1 << 22 });
    text += r.base64Encoded ? Buffer.from(r.data, 'base64').toString() : r.data;
    if (r.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  if (process.env.BENCH_TRACE_FILE) (await import('node:fs')).writeFileSync(process.env.BENCH_TRACE_FILE, text);
  const events = JSON.parse(text).traceEvents ?? JSON.parse(text);
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  const main = [...names].find(([, n]) => n === 'CrRendererMain')?.[0];
  if (!main) return '    (no renderer main thread in the trace)';
  const mine = events.filter((e) => `${e.pid}:${e.tid}` === main && e.ph === 'X' && e.dur > 0);
  const t0 = Math.min(...mine.map((e) => e.ts));
  const t1 = Math.max(...mine.map((e) => e.ts + e.dur));
  const tasks = mine.filter((e) => e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask');
  const busy = tasks.reduce((a, e) => a + e.dur, 0);
  const by = new Map();
  for (const t of tasks) {
    const k = t.args?.src_func ?? t.args?.src_file ?? t.name;
    by.set(k, (by.get(k) ?? 0) + t.dur);
  }
  // The events inside tasks by name (self time is not attributed; nested events overlap).
  const inner = new Map();
  for (const e of mine) {
    if (e === tasks[0] || e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') continue;
    inner.set(e.name, (inner.get(e.name) ?? 0) + e.dur);
  }
  const pct = (us) => ((100 * us) / Math.max(1, t1 - t0)).toFixed(1).padStart(5);
  const lines = [`    renderer main thread: tasks ran ${pct(busy).trim()} % of ${((t1 - t0) / 1e6).toFixed(1)} s; by where they were posted:`];
  for (const [k, us] of [...by].sort((a, b) => b[1] - a[1]).slice(0, top)) lines.push(`      ${pct(us)} %  ${k}`);
  lines.push('    events inside them (nested events overlap):');
  for (const [k, us] of [...inner].sort((a, b) => b[1] - a[1]).slice(0, top)) lines.push(`      ${pct(us)} %  ${k}`);
  return lines.join('\n');
}

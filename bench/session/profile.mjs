// A CPU profile of the page's main thread over one phase (BENCH_PROFILE=1): how busy it was and
// where its time went, by function (self time); BENCH_PROFILE_FILE keeps the profile.

export async function startProfile(cdp) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: Number(process.env.BENCH_PROFILE_INTERVAL_US ?? 500) });
  await cdp.send('Profiler.start');
}

/** The file BENCH_PROFILE_FILE or BENCH_TRACE_FILE names, with `.label` before its extension for another page. */
const fileFor = (path, label) => (label ? path.replace(/(\.[^./]*)?$/, `.${label}$1`) : path);

export async function stopProfile(cdp, top = 12, label = '') {
  const { profile } = await cdp.send('Profiler.stop');
  await cdp.send('Profiler.disable');
  if (process.env.BENCH_PROFILE_FILE) (await import('node:fs')).writeFileSync(fileFor(process.env.BENCH_PROFILE_FILE, label), JSON.stringify(profile));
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

export async function stopTrace(cdp, top = 14, label = '') {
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
  if (process.env.BENCH_TRACE_FILE) (await import('node:fs')).writeFileSync(fileFor(process.env.BENCH_TRACE_FILE, label), text);
  const parsed = JSON.parse(text);
  const events = parsed.traceEvents ?? parsed;
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  const main = [...names].find(([, n]) => n === 'CrRendererMain')?.[0];
  if (!main) return '    (no renderer main thread in the trace)';
  const mine = events.filter((e) => `${e.pid}:${e.tid}` === main && e.ph === 'X' && e.dur > 0).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  if (!mine.length) return '    (no events of the renderer main thread)';
  const t0 = mine[0].ts;
  const t1 = Math.max(...mine.map((e) => e.ts + e.dur));
  // Busy: the time covered by events that no other event contains. Self time: an event's time
  // less that of the events directly inside it.
  let busy = 0;
  const self = new Map();
  const stack = [];
  for (const e of mine) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    if (stack.length) self.set(stack.at(-1).name, (self.get(stack.at(-1).name) ?? 0) - e.dur);
    else busy += e.dur;
    self.set(e.name, (self.get(e.name) ?? 0) + e.dur);
    stack.push(e);
  }
  const by = new Map();
  for (const t of mine.filter((e) => e.name === 'ThreadControllerImpl::RunTask')) {
    const k = t.args?.src_func ?? t.args?.src_file ?? '(unknown)';
    by.set(k, (by.get(k) ?? 0) + t.dur);
  }
  const pct = (us) => ((100 * us) / Math.max(1, t1 - t0)).toFixed(1).padStart(5);
  const rows = (m) => [...m].sort((a, b) => b[1] - a[1]).slice(0, top).map(([k, us]) => `      ${pct(us)} %  ${k}`);
  return [
    `    renderer main thread: busy ${pct(busy).trim()} % of ${((t1 - t0) / 1e6).toFixed(1)} s; tasks by where they were posted:`,
    ...rows(by),
    '    self time by event:',
    ...rows(self),
  ].join('\n');
}

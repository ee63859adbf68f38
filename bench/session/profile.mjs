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

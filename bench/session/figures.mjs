// Small helpers for the session figures: quantiles, min / median / max over runs, text columns.

export function quantile(xs, p) {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
}

export const median = (xs) => quantile(xs, 0.5);

export const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');

/** "min / median / max" of one figure over the runs. */
export function spread(xs, digits = 1) {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return '-';
  const f = (x) => x.toFixed(digits);
  return `${f(s[0])} / ${f(median(s))} / ${f(s[s.length - 1])}`;
}

export const pad = (s, n) => String(s).padEnd(n);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Sizes, speeds and remaining times as the file panel shows them.

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function formatBytes(n: number): string {
  if (n < KB) return `${n}B`;
  if (n < MB) return `${(n / KB).toFixed(1)}KB`;
  if (n < GB) return `${(n / MB).toFixed(1)}MB`;
  return `${(n / GB).toFixed(2)}GB`;
}

export function formatSpeed(bps: number): string {
  if (bps < KB) return `${Math.round(bps)}B/s`;
  if (bps < MB) return `${(bps / KB).toFixed(1)}KB/s`;
  return `${(bps / MB).toFixed(1)}MB/s`;
}

/** Time for `bytes` at `bps`; empty when either is 0 or less. */
export function formatRemaining(bytes: number, bps: number): string {
  if (!(bytes > 0) || !(bps > 0)) return '';
  const s = bytes / bps;
  if (s < 60) return `${Math.round(s)}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${Math.round(s % 60)}s`;
  return `${Math.floor(s / 3600)}h ${Math.round((s % 3600) / 60)}m`;
}

// The processes of this machine (of this PID namespace) as /proc shows them, and which lie below which.
import { readFileSync, readdirSync } from 'node:fs';

/** Every process now: pid -> { parent, ticks } (clock ticks of processor time, ended children that were waited for included). */
export function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    table.set(Number(name), { parent: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]) });
  }
  return table;
}

/** Whether process `p` is `pid` or lies below it, however far, in `table`. */
export function within(table, p, pid) {
  let q = p;
  for (let hops = 0; q && q !== pid && hops < 64; hops++) q = table.get(q)?.parent;
  return q === pid;
}

/** The processes below `pid` now, however far. */
export function processesBelow(pid) {
  const table = processTable();
  return [...table.keys()].filter((p) => p !== pid && within(table, p, pid));
}

/** The command line of `pid`, or null when it is gone. */
export function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean).join(' ');
  } catch {
    return null;
  }
}

// Keeps cores busy: one spinning process per core asked for, ended by its process id.
import { spawn } from 'node:child_process';

export function startSpinners(n) {
  const children = [];
  for (let i = 0; i < n; i++) {
    children.push(spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  }
  return {
    count: n,
    stop: () => {
      for (const c of children) if (c.exitCode === null) c.kill('SIGKILL');
    },
  };
}

// The stand-in service for browser tests: started on the port the page's build names, and its controls.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { repoRoot } from '../harness.mjs';

export const SERVICE = 'http://127.0.0.1:8080';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function startService() {
  const child = spawn(join(repoRoot, 'devkit/node_modules/.bin/tsx'), ['service/main.ts', '--port', '8080'], {
    cwd: join(repoRoot, 'devkit'),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  for (let i = 0; i < 200; i++) {
    if (await fetch(`${SERVICE}/__devkit/health`).then((r) => r.ok, () => false)) return { child, log: () => out };
    if (child.exitCode != null) break;
    await sleep(50);
  }
  child.kill();
  throw new Error(`the stand-in service did not start:\n${out}`);
}

export async function control(method, path, body) {
  const res = await fetch(SERVICE + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}

/** Requests the page sent since the log was last cleared, as "METHOD /path". */
export async function requests() {
  const { items } = await control('GET', '/__devkit/requests');
  return items.map((r) => `${r.method} ${r.path}`);
}

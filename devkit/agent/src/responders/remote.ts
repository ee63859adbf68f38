// Replies to the controller's remote requests: "remote-fs" listings and a "remote-shell".
import type { Agent } from '../agent.ts';

export interface RemoteEntry {
  name: string;
  dir: boolean;
  size?: number;
}

/** A small fixed tree the stand-in lists. */
export const STAND_IN_TREE: Record<string, RemoteEntry[]> = {
  roots: [{ name: '/', dir: true }],
  '/': [
    { name: 'home', dir: true },
    { name: 'tmp', dir: true },
  ],
  '/home': [{ name: 'demo', dir: true }],
  '/home/demo': [
    { name: 'notes.txt', dir: false, size: 42 },
    { name: 'projects', dir: true },
  ],
  '/tmp': [],
};

const record = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

export class RemoteResponder {
  /** Every shell opened, with what was written into it. */
  readonly shells = new Map<string, string[]>();
  private nextShell = 1;

  constructor(private agent: Agent) {
    agent.onSignalKind('remote-fs', (p) => this.onFs(record(p)));
    agent.onSignalKind('remote-shell', (p) => this.onShell(record(p)));
  }

  private reply(kind: string, requestId: unknown, body: Record<string, unknown>): void {
    if (typeof requestId !== 'string') return;
    this.agent.signal({ kind, payload: { requestId, ...body } });
  }

  private onFs(p: Record<string, unknown>): void {
    if (p.op !== 'list') return this.reply('remote-fs', p.requestId, { ok: false, error: `unsupported op ${String(p.op)}` });
    const path = typeof p.path === 'string' && p.path ? p.path : 'roots';
    const entries = Object.hasOwn(STAND_IN_TREE, path) ? STAND_IN_TREE[path] : undefined;
    if (!entries) return this.reply('remote-fs', p.requestId, { ok: false, error: `no such folder: ${path}` });
    this.reply('remote-fs', p.requestId, { ok: true, data: { path, entries } });
  }

  private onShell(p: Record<string, unknown>): void {
    if (p.op === 'open') {
      const shellId = `sh-${String(this.nextShell++).padStart(4, '0')}-standin`;
      this.shells.set(shellId, []);
      return this.reply('remote-shell', p.requestId, { ok: true, data: { shellId } });
    }
    if (p.op === 'write') {
      const lines = typeof p.shellId === 'string' ? this.shells.get(p.shellId) : undefined;
      if (!lines) return this.reply('remote-shell', p.requestId, { ok: false, error: 'no such shell' });
      const data = typeof p.data === 'string' ? p.data : '';
      lines.push(data);
      this.reply('remote-shell', p.requestId, { ok: true });
      // Output streams after the reply; the controller does not wait for it.
      this.agent.signal({ kind: 'remote-shell', payload: { op: 'stream', shellId: p.shellId, requestId: p.requestId, data: `ran: ${data.trim()}\r\n` } });
      return;
    }
    this.reply('remote-shell', p.requestId, { ok: false, error: `unsupported op ${String(p.op)}` });
  }
}

// Loopback HTTP control of agents, for tests and scripts that do not import the module.
//   POST   /agents                      {room, signalingUrl, consent, ...}   -> {id, state}
//   GET    /agents | /agents/:id                                              -> state(s)
//   GET    /agents/:id/{signals,frames,failures,sends,events,ssh,credentials}?since=N
//   GET    /agents/:id/wait?log=frames&tag=INPT&kind=...&since=N&timeoutMs=M -> first match
//   POST   /agents/:id/consent {mode, delayMs, reason}
//   POST   /agents/:id/signal {kind, payload} | /chat {text} | /clip {text} | /clip-image {format, b64}
//   POST   /agents/:id/file {name, b64, skip?: [chunk indices left out of the first pass],
//                                withhold?: [chunk indices never sent, on a resume neither],
//                                holdAfter?: N (answers once N chunks are out; the rest waits)} -> {id}
//   POST   /agents/:id/file-release {id}   a held send goes on
//   POST   /agents/:id/scene {scene: "pattern" | "photo"}   what the pictures show from now on
//   POST   /agents/:id/file-records {records: [RecordSpec]}  FILE records as written, hostile ones too -> {ids}
//   GET    /agents/:id/{files,file-events}  files that arrived whole; what the file responder did
//   GET    /agents/:id/pictures?from=N&count=M  the pictures of the loop streamed now (benchmarks)
//   DELETE /agents/:id[?bye=1]
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { Agent, type AgentOptions } from './agent.ts';
import type { RecordSpec } from './files.ts';
import type { Entry } from './recorder.ts';
import type { LoopCache } from './video/encode.ts';

export interface ControlServer {
  url: string;
  port: number;
  agents: Map<string, Agent>;
  close(): Promise<void>;
}

const MAX_BODY = 8 * 1024 * 1024;
const OPTION_KEYS: (keyof AgentOptions)[] = [
  'signalingUrl', 'room', 'token', 'consent', 'kexRoomId', 'displays', 'codecPolicy',
  'answerBeforeConsent', 'video', 'cursorIntervalMs', 'statsIntervalMs', 'verbose', 'audio', 'secondStream',
  'pipActive', 'responders', 'videoCounter', 'sshProgressFirst',
];

class HttpError extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
  }
}

function readBody(req: http.IncomingMessage): Promise<Record<string, unknown>> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (c: Buffer) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new HttpError(413, 'body too large'));
        req.destroy();
      } else chunks.push(c);
    });
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      if (!text.trim()) return resolve({});
      try {
        const v = JSON.parse(text);
        if (typeof v !== 'object' || v === null || Array.isArray(v)) throw new Error('not an object');
        resolve(v);
      } catch (e) {
        reject(new HttpError(400, `body must be a JSON object: ${(e as Error).message}`));
      }
    });
    req.on('error', reject);
  });
}

/** Buffers as base64, bigints as text: every record can be written as JSON. */
function jsonSafe(v: unknown): unknown {
  return JSON.parse(JSON.stringify(v, (_k, x) => {
    if (typeof x === 'bigint') return x.toString();
    if (x && typeof x === 'object' && (x as { type?: string }).type === 'Buffer' && Array.isArray((x as { data?: unknown }).data)) {
      return Buffer.from((x as { data: number[] }).data).toString('base64');
    }
    return x;
  }));
}

interface ReadableLog {
  since(since?: number): Entry[];
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  waitFor(match: (e: any) => boolean, timeoutMs?: number, since?: number): Promise<Entry>;
}

function logOf(agent: Agent, name: string): ReadableLog {
  const logs: Record<string, ReadableLog> = {
    signals: agent.signals, frames: agent.frames, failures: agent.failures, sends: agent.sends, events: agent.events,
    files: agent.files.received, 'file-events': agent.files.events,
    ...(agent.ssh ? { ssh: agent.ssh.log } : {}),
    ...(agent.credential ? { credentials: agent.credential.log } : {}),
  };
  const log = logs[name];
  if (!log) throw new HttpError(404, `no log named ${name}`);
  return log;
}

export async function startControlServer(opts: { port?: number; cache?: LoopCache; defaults?: Partial<AgentOptions> } = {}): Promise<ControlServer> {
  const agents = new Map<string, Agent>();
  let nextId = 1;

  async function route(req: http.IncomingMessage, url: URL): Promise<unknown> {
    const parts = url.pathname.split('/').filter(Boolean);
    const method = req.method ?? 'GET';
    if (parts[0] === 'health') return { ok: true };
    if (parts[0] !== 'agents') throw new HttpError(404, 'not found');
    if (parts.length === 1) {
      if (method === 'GET') return [...agents].map(([id, a]) => ({ id, ...a.state() }));
      if (method !== 'POST') throw new HttpError(405, 'method not allowed');
      const body = await readBody(req);
      const o: Record<string, unknown> = { ...opts.defaults };
      for (const k of OPTION_KEYS) if (k in body) o[k] = body[k];
      if (typeof o.room !== 'string' || !o.room) throw new HttpError(400, 'room is required');
      if (typeof o.signalingUrl !== 'string') throw new HttpError(400, 'signalingUrl is required');
      let agent: Agent;
      try {
        agent = new Agent({ ...(o as unknown as AgentOptions), cache: opts.cache });
      } catch (e) {
        throw new HttpError(400, (e as Error).message);
      }
      const id = String(nextId++);
      agents.set(id, agent.start());
      return { id, ...agent.state() };
    }
    const agent = agents.get(parts[1]);
    if (!agent) throw new HttpError(404, `no agent ${parts[1]}`);
    const action = parts[2];
    if (!action) {
      if (method === 'DELETE') {
        agent.stop({ bye: url.searchParams.get('bye') === '1' });
        agents.delete(parts[1]);
        return { ok: true };
      }
      return agent.state();
    }
    const since = Number(url.searchParams.get('since') ?? 0) || 0;
    if (method === 'GET' && action === 'wait') {
      const log = logOf(agent, url.searchParams.get('log') ?? 'signals');
      const kind = url.searchParams.get('kind');
      const tag = url.searchParams.get('tag');
      const timeout = Math.min(60_000, Number(url.searchParams.get('timeoutMs') ?? 10_000) || 10_000);
      try {
        return await log.waitFor((e: { kind?: string; tag?: string }) => (!kind || e.kind === kind) && (!tag || e.tag === tag), timeout, since);
      } catch (e) {
        throw new HttpError(408, (e as Error).message);
      }
    }
    if (method === 'GET' && action === 'pictures') {
      // The current loop's pictures from `from`, at most `count` (bytes as base64).
      const loop = agent.loopPictures();
      if (!loop) throw new HttpError(409, 'no stream yet');
      const from = Number(url.searchParams.get('from') ?? 0) || 0;
      const count = Math.min(600, Number(url.searchParams.get('count') ?? 1) || 1);
      return { config: loop.config, total: loop.pictures.length, pictures: loop.pictures.slice(from, from + count) };
    }
    if (method === 'GET') return logOf(agent, action).since(since);
    if (method !== 'POST') throw new HttpError(405, 'method not allowed');
    const body = await readBody(req);
    switch (action) {
      case 'consent':
        try {
          agent.setConsent(body as never);
        } catch (e) {
          throw new HttpError(400, (e as Error).message);
        }
        return { ok: true };
      case 'signal':
        if (typeof body.kind !== 'string') throw new HttpError(400, 'kind is required');
        agent.signal({ kind: body.kind, payload: body.payload });
        return { ok: true };
      case 'chat':
        return { ok: agent.sendChat(String(body.text ?? '')) };
      case 'clip':
        return { ok: agent.sendClipText(String(body.text ?? '')) };
      case 'clip-image':
        return { ok: agent.sendClipImage(String(body.format ?? 'PNG'), Buffer.from(String(body.b64 ?? ''), 'base64')) };
      case 'file': {
        if (typeof body.name !== 'string' || !body.name) throw new HttpError(400, 'name is required');
        const indices = (v: unknown) => (Array.isArray(v) ? v.map(Number).filter(Number.isInteger) : []);
        const skip = indices(body.skip);
        const withhold = indices(body.withhold);
        const bytes = Buffer.from(String(body.b64 ?? ''), 'base64');
        const holdAfter = Number.isInteger(body.holdAfter) ? Number(body.holdAfter) : undefined;
        try {
          if (holdAfter === undefined) return { ok: true, id: await agent.sendFile(body.name, bytes, { skip, withhold }) };
          const id = await new Promise<string>((resolve, reject) => {
            agent.sendFile(body.name as string, bytes, { skip, withhold, holdAfter, onHeld: resolve }).then(resolve, reject);
          });
          return { ok: true, id };
        } catch (e) {
          throw new HttpError(409, (e as Error).message);
        }
      }
      case 'file-release':
        if (!agent.files.release(String(body.id ?? ''))) throw new HttpError(404, 'no held send of that id');
        return { ok: true };
      case 'file-records': {
        if (!Array.isArray(body.records)) throw new HttpError(400, 'records is required');
        try {
          return { ok: true, ids: await agent.sendFileRecords(body.records as RecordSpec[]) };
        } catch (e) {
          throw new HttpError(409, (e as Error).message);
        }
      }
      case 'scene':
        if (body.scene !== 'pattern' && body.scene !== 'photo') throw new HttpError(400, 'scene is "pattern" or "photo"');
        agent.setScene(body.scene);
        return { ok: true };
      default:
        throw new HttpError(404, `no action ${action}`);
    }
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    route(req, url).then(
      (v) => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(jsonSafe(v ?? null)));
      },
      (e) => {
        const status = e instanceof HttpError ? e.status : 500;
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: (e as Error).message }));
      },
    );
  });
  await new Promise<void>((resolve) => server.listen(opts.port ?? 0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    agents,
    close: () =>
      new Promise<void>((resolve) => {
        for (const a of agents.values()) a.stop();
        agents.clear();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

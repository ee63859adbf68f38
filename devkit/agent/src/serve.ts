// The computers of a stand-in service are on: every new session with an online computer gets an
// agent in its room, which accepts the request and streams; it goes when the session ends.
import { Agent, type AgentOptions } from './agent.ts';

interface ServiceSession {
  sessionId: string;
  roomId: string;
  deviceId: string;
  endedAt: number | null;
}
interface ServiceDevice {
  id: string;
  accountId: string;
  onlineStatus: string;
}
interface ServiceState {
  sessions: ServiceSession[];
  devices: ServiceDevice[];
}

export interface Answerer {
  stop(opts?: { bye?: boolean }): void;
}

export interface ServeOptions {
  /** The stand-in service, on loopback: its test controls list sessions and mint tokens. */
  serviceUrl: string;
  /** Default: the service's own signalling socket. */
  signalingUrl?: string;
  pollMs?: number;
  /** At most this many agents at once; the oldest goes first (default 8). */
  maxAgents?: number;
  agent?: Partial<AgentOptions>;
  /** How an agent is started (tests); default a real `Agent`. */
  startAgent?: (opts: AgentOptions) => Answerer;
  log?: (line: string) => void;
}

export interface Serving {
  /** The room of each session answered, while its agent runs. */
  rooms(): string[];
  stop(): void;
}

async function control<T>(base: string, method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status}`);
  return (await res.json()) as T;
}

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

export function serveSessions(opts: ServeOptions): Serving {
  const host = new URL(opts.serviceUrl).hostname;
  if (!LOOPBACK.has(host)) throw new Error(`the service must be on loopback, got ${host}`);
  const base = opts.serviceUrl.replace(/\/+$/, '');
  const signalingUrl = opts.signalingUrl ?? `${base.replace(/^http/, 'ws')}/ws/signaling`;
  const log = opts.log ?? (() => {});
  const max = opts.maxAgents ?? 8;
  const start = opts.startAgent ?? ((o: AgentOptions) => new Agent(o).start());
  const seen = new Set<string>();
  const running = new Map<string, { room: string; agent: Answerer }>();
  let stopped = false;
  let timer: NodeJS.Timeout | null = null;
  let failing = false;

  const answer = async (s: ServiceSession, d: ServiceDevice) => {
    const { accessToken } = await control<{ accessToken: string }>(base, 'POST', '/__devkit/tokens', { account: d.accountId });
    if (stopped) return;
    if (running.size >= max) {
      const [oldest, r] = running.entries().next().value!;
      r.agent.stop({ bye: true });
      running.delete(oldest);
    }
    const agent = start({ consent: 'accept', ...opts.agent, signalingUrl, room: s.roomId, token: accessToken });
    running.set(s.sessionId, { room: s.roomId, agent });
    log(`agent: answering session ${s.sessionId} (room ${s.roomId}, device ${s.deviceId})`);
  };

  const poll = async () => {
    const state = await control<ServiceState>(base, 'GET', '/__devkit/state');
    const devices = new Map(state.devices.map((d) => [d.id, d]));
    const live = new Set<string>();
    for (const s of state.sessions) {
      if (s.endedAt == null) live.add(s.sessionId);
      if (seen.has(s.sessionId)) continue;
      seen.add(s.sessionId);
      const d = devices.get(s.deviceId);
      if (s.endedAt == null && d?.onlineStatus === 'online') await answer(s, d);
    }
    // Ended sessions, and sessions a reset of the service forgot.
    for (const [id, r] of running) {
      if (live.has(id)) continue;
      r.agent.stop({ bye: false });
      running.delete(id);
      log(`agent: session ${id} ended`);
    }
  };

  const tick = () => {
    if (stopped) return;
    poll().then(
      () => {
        if (failing) log('agent: the service answers again');
        failing = false;
      },
      (e: Error) => {
        if (!failing) log(`agent: cannot read the service's sessions: ${e.message}`);
        failing = true;
      },
    ).finally(() => {
      if (!stopped) timer = setTimeout(tick, opts.pollMs ?? 250);
    });
  };
  tick();

  return {
    rooms: () => [...running.values()].map((r) => r.room),
    stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
      for (const r of running.values()) r.agent.stop({ bye: true });
      running.clear();
    },
  };
}

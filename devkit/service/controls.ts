// Test controls under /__devkit/: per-endpoint faults (status, delay, body, drop), logs, codes, tokens, state.
import { fail, obj, str } from './http.ts';
import { issueAccess, userRecord } from './authRoutes.ts';
import { deviceRecord } from './deviceRoutes.ts';
import { answer, Router } from './router.ts';
import type { Signaling } from './signaling.ts';
import { isReleasePlatform, type Device, type State } from './state.ts';

export interface Fault {
  route: string;
  status?: number;
  body?: unknown;
  delayMs?: number;
  /** Closes the connection without an answer. */
  drop?: boolean;
  /** The request is handled at once, its answer (cookies included) held until released. */
  holdAnswer?: boolean;
  /** How many requests it applies to; absent: until cleared. */
  times?: number;
}

export interface Logged {
  at: number;
  method: string;
  path: string;
  route: string | null;
  status: number;
  origin: string | null;
  authorized: boolean;
}

export class Controls {
  faults: Fault[] = [];
  requests: Logged[] = [];
  private held: Array<() => void> = [];

  /** Waits until the held answers are released. */
  hold(): Promise<void> {
    return new Promise((release) => this.held.push(release));
  }

  get heldCount(): number {
    return this.held.length;
  }

  /** Sends every held answer on; answers how many there were. */
  release(): number {
    const all = this.held.splice(0);
    all.forEach((go) => go());
    return all.length;
  }

  /** The fault for a route, used up by one when it counts. */
  take(route: string): Fault | null {
    const i = this.faults.findIndex((f) => f.route === route || f.route === '*');
    if (i < 0) return null;
    const f = this.faults[i];
    if (f.times !== undefined && --f.times <= 0) this.faults.splice(i, 1);
    return f;
  }

  record(entry: Logged): void {
    this.requests.push(entry);
    if (this.requests.length > 1000) this.requests.shift();
  }
}

const DEVICE_FIELDS = ['deviceName', 'os', 'osVersion', 'appVersion', 'hwFingerprint', 'onlineStatus', 'lastOnlineAt', 'shortId', 'macAddress', 'allowSameAccountControl', 'allowStrangerAssist', 'processor', 'totalMemory'] as const;

function pickDevice(b: Record<string, unknown>): Partial<Device> {
  const out: Record<string, unknown> = {};
  for (const k of DEVICE_FIELDS) if (k in b) out[k] = b[k];
  return out as Partial<Device>;
}

export function controlRoutes(controls: Controls, signaling: Signaling, reset: () => void, routeNames: () => string[]): Router {
  const r = new Router();
  const accountOf = (state: State, key: unknown) => {
    const a = state.findAccount(str(key)) ?? state.accounts.get(str(key));
    if (!a) fail(404, `no account ${str(key)}`);
    return a!;
  };
  r.add('GET', '/__devkit/health', () => ({ ok: true, routes: routeNames() }));
  r.add('POST', '/__devkit/reset', () => {
    reset();
    return { ok: true };
  });
  r.add('POST', '/__devkit/faults', (ctx) => {
    const b = obj(ctx.body);
    const route = str(b.route);
    if (route !== '*' && !routeNames().includes(route)) fail(400, `unknown route ${route}; see GET /__devkit/health`);
    const f: Fault = { route };
    if (typeof b.status === 'number') f.status = b.status;
    if ('body' in b) f.body = b.body;
    if (typeof b.delayMs === 'number') f.delayMs = Math.min(120_000, Math.max(0, b.delayMs));
    if (b.drop === true) f.drop = true;
    if (b.holdAnswer === true) f.holdAnswer = true;
    if (typeof b.times === 'number') f.times = b.times;
    controls.faults.push(f);
    return answer(201, f);
  });
  r.add('DELETE', '/__devkit/faults', () => {
    controls.faults = [];
    controls.release();
    return { ok: true };
  });
  r.add('GET', '/__devkit/faults/held', () => ({ held: controls.heldCount }));
  r.add('POST', '/__devkit/faults/release', () => ({ released: controls.release() }));
  r.add('GET', '/__devkit/requests', () => ({ items: controls.requests }));
  r.add('DELETE', '/__devkit/requests', () => {
    controls.requests = [];
    return { ok: true };
  });
  r.add('GET', '/__devkit/codes', (ctx) => {
    const kind = ctx.query.get('kind');
    const to = ctx.query.get('to');
    return { items: ctx.state.codes.filter((c) => (!kind || c.kind === kind) && (!to || c.to === to)) };
  });
  r.add('POST', '/__devkit/tokens', (ctx) => {
    const a = accountOf(ctx.state, obj(ctx.body).account);
    return { accessToken: issueAccess(ctx.state, a.id), user: userRecord(a) };
  });
  r.add('POST', '/__devkit/tokens/expire', (ctx) => {
    const key = obj(ctx.body).account;
    const a = key === undefined ? null : accountOf(ctx.state, key);
    let n = 0;
    for (const [t, v] of ctx.state.accessTokens) {
      if (!a || v.accountId === a.id) {
        ctx.state.accessTokens.delete(t);
        n++;
      }
    }
    return { expired: n };
  });
  // Every second-factor ticket as it stands once its time is up.
  r.add('POST', '/__devkit/tickets/expire', (ctx) => {
    for (const t of ctx.state.twoFactorTickets.values()) t.expiresAt = 0;
    return { expired: ctx.state.twoFactorTickets.size };
  });
  r.add('POST', '/__devkit/config', (ctx) => {
    const b = obj(ctx.body);
    if (typeof b.accessTtlMs === 'number' && b.accessTtlMs > 0) ctx.state.accessTtlMs = b.accessTtlMs;
    return { accessTtlMs: ctx.state.accessTtlMs };
  });
  r.add('POST', '/__devkit/devices', (ctx) => {
    const b = obj(ctx.body);
    const a = accountOf(ctx.state, b.account);
    const d = ctx.state.addDevice({ deviceName: 'Devkit PC', os: 'windows', ...pickDevice(b), accountId: a.id });
    return answer(201, deviceRecord(d));
  });
  r.add('PATCH', '/__devkit/devices/:id', (ctx) => {
    const d = ctx.state.devices.get(ctx.params.id);
    if (!d) fail(404, 'no such device');
    Object.assign(d!, pickDevice(obj(ctx.body)));
    if ('onlineStatus' in obj(ctx.body)) d!.heartbeatAt = null;
    return deviceRecord(d!);
  });
  r.add('DELETE', '/__devkit/devices/:id', (ctx) => ({ deleted: ctx.state.devices.delete(ctx.params.id) }));
  r.add('GET', '/__devkit/state', (ctx) => ({
    accounts: [...ctx.state.accounts.values()].map((a) => ({
      ...userRecord(a),
      // Refresh cookies of the account the service still takes: its sign-ins that have not ended.
      refreshSessions: [...ctx.state.refreshTokens.values()].filter((t) => t.accountId === a.id && t.expiresAt > Date.now()).length,
    })),
    devices: [...ctx.state.devices.values()].map((d) => ({ accountId: d.accountId, ...deviceRecord(d) })),
    sessions: [...ctx.state.sessions.values()],
    rooms: signaling.summary(),
  }));
  r.add('PUT', '/__devkit/releases/:platform', (ctx) => {
    const p = ctx.params.platform;
    if (!isReleasePlatform(p)) fail(404, 'no such platform');
    ctx.state.releases[p as 'ios' | 'android'] = ctx.body;
    return { ok: true };
  });
  r.add('GET', '/__devkit/ws/log', (ctx) => {
    const room = ctx.query.get('room');
    return { items: signaling.log.filter((e) => !room || e.room === room) };
  });
  r.add('POST', '/__devkit/ws/drop', (ctx) => ({ dropped: signaling.drop(str(obj(ctx.body).room) || undefined) }));
  r.add('POST', '/__devkit/ws/kick', (ctx) => ({ kicked: signaling.kick(str(obj(ctx.body).room)) }));
  r.add('POST', '/__devkit/ws/refuse', (ctx) => {
    const n = Number(obj(ctx.body).times ?? 1);
    signaling.refuseNext(Number.isFinite(n) ? n : 1);
    return { ok: true };
  });
  return r;
}

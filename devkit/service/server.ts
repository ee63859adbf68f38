// The stand-in remote-access service: the page's HTTP API, the signalling socket and the test controls.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { authRoutes } from './authRoutes.ts';
import { Controls, controlRoutes } from './controls.ts';
import { deviceRoutes } from './deviceRoutes.ts';
import { applyCors, bearer, cookies, errorBody, fail, HttpError, readBody, sendJson } from './http.ts';
import { miscRoutes } from './miscRoutes.ts';
import { isAnswer, Router, type Ctx } from './router.ts';
import { seed } from './seed.ts';
import { Signaling } from './signaling.ts';
import { State } from './state.ts';

export const APP_ORIGINS = ['http://telvane.localhost', 'http://127.0.0.1:5174', 'http://localhost:5174'];

export interface ServiceOptions {
  port?: number;
  /** Loopback only; anything else is refused. */
  host?: string;
  origins?: string[];
  quiet?: boolean;
  /** How an injected delay waits; tests pass their own to hold a response without a clock. */
  sleep?: (ms: number) => Promise<void>;
}

export interface Service {
  url: string;
  port: number;
  state: State;
  controls: Controls;
  signaling: Signaling;
  server: Server;
  close(): Promise<void>;
}

const LOOPBACK = new Set(['127.0.0.1', '::1', 'localhost']);
const realSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export async function startService(opts: ServiceOptions = {}): Promise<Service> {
  const host = opts.host ?? '127.0.0.1';
  if (!LOOPBACK.has(host)) throw new Error(`the stand-in service listens on loopback only, not ${host}`);
  const allowed = new Set(opts.origins ?? APP_ORIGINS);
  const sleep = opts.sleep ?? realSleep;
  const holder = { state: new State() };
  const reset = () => {
    holder.state = new State();
    holder.state.onRevoke = (token) => signaling.closeToken(token);
    seed(holder.state);
  };
  reset();

  const api = new Router();
  authRoutes(api);
  deviceRoutes(api);
  miscRoutes(api);
  const controls = new Controls();
  const authenticate = (token: string): string | null => {
    const t = holder.state.accessTokens.get(token);
    return t && t.expiresAt > Date.now() ? t.accountId : null;
  };
  const mayJoin = (room: string, accountId: string) => holder.state.mayJoin(room, accountId);
  const signaling = new Signaling({ authenticate, mayJoin, allowedOrigins: allowed });
  const control = controlRoutes(controls, signaling, reset, () => api.routes.map((r) => r.name));

  const handle = async (req: IncomingMessage, res: ServerResponse) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const method = req.method ?? 'GET';
    const isControl = url.pathname.startsWith('/__devkit/');
    let routeName: string | null = null;
    const done = (status: number, body: unknown) => {
      sendJson(res, status, body);
      if (!isControl) {
        controls.record({
          at: Date.now(),
          method,
          path: url.pathname + url.search,
          route: routeName,
          status,
          origin: req.headers.origin ?? null,
          authorized: !!bearer(req),
        });
      }
    };
    try {
      if (isControl) {
        // Test controls are for local scripts: a browser page (which always sends Origin) may not reach them.
        if (req.headers.origin) fail(403, 'test controls take no browser requests');
      } else if (!applyCors(req, res, allowed)) {
        fail(403, 'origin not allowed');
      }
      if (method === 'OPTIONS') return done(204, undefined);
      const router = isControl ? control : api;
      const m = router.match(method, url.pathname);
      if (!m) fail(404, `no route for ${method} ${url.pathname}`);
      routeName = m!.route.name;
      const fault = isControl ? null : controls.take(routeName);
      if (fault?.delayMs) await sleep(fault.delayMs);
      if (fault?.drop) {
        req.socket.destroy();
        return;
      }
      if (fault?.status !== undefined) return done(fault.status, fault.body ?? errorBody(`injected ${fault.status}`));
      const ctx: Ctx = {
        req,
        res,
        params: m!.params,
        query: url.searchParams,
        body: await readBody(req),
        state: holder.state,
        account() {
          const id = authenticate(bearer(req) ?? '');
          const a = id ? holder.state.accounts.get(id) : undefined;
          if (!a) fail(401, '未登录或登录已过期');
          return a!;
        },
        setCookie(cookie) {
          const prev = res.getHeader('Set-Cookie');
          res.setHeader('Set-Cookie', [...(Array.isArray(prev) ? prev : prev ? [String(prev)] : []), cookie]);
        },
        cookies: () => cookies(req),
      };
      const out = await m!.route.handler(ctx);
      if (fault?.holdAnswer) await controls.hold();
      if (fault && 'body' in fault && fault.status === undefined) return done(200, fault.body);
      if (isAnswer(out)) return done(out.status ?? 200, out.body);
      return done(200, out);
    } catch (e) {
      if (e instanceof HttpError) return done(e.status, errorBody(e.message));
      if (!opts.quiet) console.error('[devkit] handler failed:', e);
      return done(500, errorBody('internal error'));
    }
  };

  const server = createServer((req, res) => {
    handle(req, res).catch(() => res.destroy());
  });
  signaling.attach(server);
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port ?? 8080, host, () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  return {
    url: `http://${host}:${port}`,
    port,
    get state() {
      return holder.state;
    },
    controls,
    signaling,
    server,
    close: () =>
      new Promise<void>((resolve) => {
        signaling.close();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

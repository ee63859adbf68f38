// A stand-in for the service in unit tests: routes by "METHOD /path" (query ignored unless named).
import { vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { buildConfig } from '../../shared/lib/config';

export type Reply = [number, unknown] | Promise<[number, unknown]>;
export type RouteFn = (body: any, url: URL) => Reply;

export interface FakeApi {
  /** "METHOD /path?query" of every request, in order. */
  seen: string[];
  bodies: unknown[];
  routes: Record<string, RouteFn | [number, unknown]>;
}

export const BASE = 'http://127.0.0.1:8080';

export function fakeApi(routes: FakeApi['routes'] = {}): FakeApi {
  buildConfig.apiBase = BASE;
  useAuthStore.setState({ accessToken: 'tok', user: { id: 'u1' } });
  const api: FakeApi = { seen: [], bodies: [], routes };
  vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
    const url = new URL(input);
    const method = init.method ?? 'GET';
    api.seen.push(`${method} ${url.pathname}${url.search}`);
    const body = init.body ? JSON.parse(String(init.body)) : null;
    api.bodies.push(body);
    const route = api.routes[`${method} ${url.pathname}${url.search}`] ?? api.routes[`${method} ${url.pathname}`];
    const [status, answer] = route === undefined ? [404, { error: { message: 'no route' } }] : typeof route === 'function' ? await route(body, url) : route;
    return new Response(answer === undefined ? '' : JSON.stringify(answer), { status });
  });
  return api;
}

/** A reply held back until `release` is called: a route for `fakeApi` that answers late. */
export function held(reply: [number, unknown]) {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  return { route: async () => (await gate, reply), release: () => release() };
}

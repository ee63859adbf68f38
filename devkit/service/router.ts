// Routes by method and path pattern; each route's name ("POST /api/pair-codes") is what test controls name.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { fail } from './http.ts';
import type { Account, State } from './state.ts';

export interface Ctx {
  req: IncomingMessage;
  res: ServerResponse;
  params: Record<string, string>;
  query: URLSearchParams;
  body: unknown;
  state: State;
  /** The account of the bearer token; fails with 401 without a valid one. */
  account(): Account;
  setCookie(cookie: string): void;
  cookies(): Record<string, string>;
}

export interface Answer {
  status?: number;
  body?: unknown;
}

export type Handler = (ctx: Ctx) => Answer | unknown | Promise<Answer | unknown>;

export interface Route {
  name: string;
  method: string;
  parts: string[];
  handler: Handler;
}

export class Router {
  readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler): this {
    this.routes.push({ name: `${method} ${pattern}`, method, parts: pattern.split('/').slice(1), handler });
    return this;
  }

  match(method: string, path: string): { route: Route; params: Record<string, string> } | null {
    const segs = path.split('/').slice(1);
    let pathMatched = false;
    for (const route of this.routes) {
      if (route.parts.length !== segs.length) continue;
      const params: Record<string, string> = {};
      const ok = route.parts.every((p, i) => {
        if (p.startsWith(':')) {
          try {
            params[p.slice(1)] = decodeURIComponent(segs[i]);
          } catch {
            return false;
          }
          return segs[i] !== '';
        }
        return p === segs[i];
      });
      if (!ok) continue;
      pathMatched = true;
      if (route.method === method) return { route, params };
    }
    if (pathMatched) fail(405, 'method not allowed');
    return null;
  }
}

export const answer = (status: number, body?: unknown): Answer & { __answer: true } => ({ status, body, __answer: true });
export const isAnswer = (v: unknown): v is Answer => !!v && typeof v === 'object' && '__answer' in v;

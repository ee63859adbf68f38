// TURN/STUN servers for WebRTC from the service, with loopback URLs rewritten to the API host.
import { api } from './client';
import { getApiBase } from './apiBase';

export const TURN_TIMEOUT_MS = 3_000;

export interface IceServer {
  urls: string | string[];
  username?: string;
  credential?: string;
}

const NO_REWRITE_HOSTS = new Set(['localhost', '127.0.0.1', '10.0.2.2']);

export function apiHostOf(base: string): string | null {
  try {
    const host = new URL(base).hostname.toLowerCase();
    return NO_REWRITE_HOSTS.has(host) ? null : host;
  } catch {
    return null;
  }
}

/** A loopback host right after the scheme ("turn:localhost:3478", "turn://127.0.0.1") becomes the API host. */
export function rewriteUrl(url: string, apiHost: string | null): string {
  if (!apiHost) return url;
  return url.replace(/^([a-z][a-z0-9+.-]*:)(\/\/)?(localhost|127\.0\.0\.1)(?=[:/?]|$)/i, (_, scheme: string, slashes = '') => `${scheme}${slashes}${apiHost}`);
}

function urlsOf(v: unknown, apiHost: string | null): string | string[] | null {
  if (Array.isArray(v)) {
    const list = v.filter((u): u is string => typeof u === 'string' && u !== '').map((u) => rewriteUrl(u, apiHost));
    return list.length ? list : null;
  }
  if (typeof v === 'string' && v !== '') return rewriteUrl(v, apiHost);
  return null;
}

export function iceServersFromAnswer(answer: unknown, apiHost: string | null): IceServer[] {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  if (Array.isArray(a.iceServers) && a.iceServers.length) {
    const out: IceServer[] = [];
    for (const entry of a.iceServers as Array<Record<string, unknown>>) {
      if (!entry || typeof entry !== 'object' || entry.urls == null) continue;
      const urls = urlsOf(entry.urls, apiHost);
      if (!urls) continue;
      const server: IceServer = { urls };
      if (entry.username != null) {
        server.username = String(entry.username);
        if (entry.credential != null) server.credential = String(entry.credential);
      }
      out.push(server);
    }
    if (out.length) return out;
  }
  const urls = urlsOf(a.urls, apiHost);
  if (!urls) return [];
  const server: IceServer = { urls };
  if (a.username != null) server.username = String(a.username);
  if (a.credential != null) server.credential = String(a.credential);
  return [server];
}

export async function getTurnIceServers(): Promise<IceServer[]> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('TURN credentials timeout')), TURN_TIMEOUT_MS);
  });
  try {
    const answer = await Promise.race([api.get('/api/turn/credentials'), timeout]);
    return iceServersFromAnswer(answer, apiHostOf(getApiBase()));
  } finally {
    clearTimeout(timer);
  }
}

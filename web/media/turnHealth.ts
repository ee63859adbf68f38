// The relay (TURN) test: fetch the servers the service gives this account and judge them.
// Failures are results, never errors.
import { getApiBase } from '../shared/api/apiBase';
import { getTurnIceServers, type IceServer } from '../shared/api/turn';
import { loadForceRelayPref } from '../shared/settings/relayPref';

export interface TurnHealth {
  ok: boolean;
  summary: string;
  detail: string;
  urlCount: number;
  hosts: string[];
  latencyMs: number;
  forceRelay: boolean;
}

export interface TurnHealthDeps {
  getIceServers: () => Promise<IceServer[]>;
  apiBase: () => string;
  forceRelay: () => boolean;
  now: () => number;
}

const defaultDeps: TurnHealthDeps = {
  getIceServers: getTurnIceServers,
  apiBase: getApiBase,
  forceRelay: loadForceRelayPref,
  now: () => performance.now(),
};

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '::1']);

function hostOf(url: string): string | null {
  const u = url.trim();
  let rest: string | null = null;
  const withSlash = /^[a-z][a-z0-9+.-]*:\/\/?/i.exec(u);
  if (withSlash) rest = u.slice(withSlash[0].length);
  else {
    const bare = /^(turns?|stuns?):/i.exec(u);
    if (bare) rest = u.slice(bare[0].length);
  }
  if (rest == null) return null;
  // An IPv6 literal keeps its colons.
  if (rest.startsWith('[')) {
    const end = rest.indexOf(']');
    if (end > 1) return rest.slice(1, end).toLowerCase();
  }
  const host = rest.split(/[:/?]/)[0].toLowerCase();
  return host || null;
}

/** Host names of the URLs, lower-cased, each once, in order. */
export function turnHosts(urls: string[]): string[] {
  const out: string[] = [];
  for (const url of urls) {
    const h = hostOf(url);
    if (h && !out.includes(h)) out.push(h);
  }
  return out;
}

const urlsOf = (servers: IceServer[]): string[] =>
  servers.flatMap((s) => (Array.isArray(s.urls) ? s.urls : [s.urls])).filter((u): u is string => typeof u === 'string');

export async function probeTurnHealth(deps: Partial<TurnHealthDeps> = {}): Promise<TurnHealth> {
  const d = { ...defaultDeps, ...deps };
  const start = d.now();
  const forceRelay = d.forceRelay();
  const latency = () => Math.round(d.now() - start);
  try {
    const servers = await d.getIceServers();
    const latencyMs = latency();
    if (!servers.length) {
      return {
        ok: false,
        summary: '中转未配置',
        detail: '服务器未返回 TURN 地址，跨网远控可能不稳定',
        urlCount: 0,
        hosts: [],
        latencyMs,
        forceRelay,
      };
    }
    const urls = urlsOf(servers);
    const hosts = turnHosts(urls);
    const base = { urlCount: urls.length, hosts, latencyMs, forceRelay };
    if (hosts.some((h) => LOOPBACK_HOSTS.has(h))) {
      return {
        ...base,
        ok: false,
        summary: '中转地址异常',
        detail: `返回了本机地址（${hosts.join(', ')}），手机无法连上。请检查服务端 TURN_HOST`,
      };
    }
    const named = hosts.slice(0, 3).join(', ') || '—';
    return {
      ...base,
      ok: true,
      summary: forceRelay ? '中转就绪 · 已强制使用' : '中转就绪',
      detail: `${urls.length} 条地址 · ${named} · ${latencyMs}ms · API ${d.apiBase()}`,
    };
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    return {
      ok: false,
      summary: '中转检测失败',
      detail: text.includes('timeout') ? '获取中转凭证超时，请检查网络与登录状态' : text.slice(0, 120),
      urlCount: 0,
      hosts: [],
      latencyMs: latency(),
      forceRelay,
    };
  }
}

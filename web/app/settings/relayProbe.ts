// The relay test: whether the service names usable TURN servers.
import { getApiBase } from '../api/apiBase';
import { getTurnIceServers } from '../api/turn';
import { errorText } from '../lib/errorText';
import { loadForceRelayPref } from './relayPref';

export interface RelayProbeResult {
  ok: boolean;
  summary: string;
  detail: string;
  urlCount: number;
  hosts: string[];
  latencyMs: number;
  forceRelay: boolean;
}

/** The host of each TURN/STUN address, lower-cased, each once, in order. */
export function turnHosts(urls: string[]): string[] {
  const out: string[] = [];
  for (const url of urls) {
    const m = /^[a-z][a-z0-9+.-]*:\/\/?([^:/?]+)/i.exec(url) ?? /^(?:turns?|stuns?):([^:/?]+)/i.exec(url);
    const host = m?.[1]?.toLowerCase();
    if (host && !out.includes(host)) out.push(host);
  }
  return out;
}

const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '::1']);

export async function probeTurnHealth(
  getServers: () => Promise<Array<{ urls: string | string[] }>> = getTurnIceServers,
  now: () => number = () => Date.now(),
): Promise<RelayProbeResult> {
  const start = now();
  const forceRelay = loadForceRelayPref();
  const base = { urlCount: 0, hosts: [] as string[], forceRelay };
  try {
    const servers = await getServers();
    const latencyMs = Math.round(now() - start);
    if (!servers.length) {
      return { ...base, latencyMs, ok: false, summary: '中转未配置', detail: '服务器未返回 TURN 地址，跨网远控可能不稳定' };
    }
    const urls = servers.flatMap((s) => (Array.isArray(s.urls) ? s.urls : [s.urls]));
    const hosts = turnHosts(urls);
    const found = { ...base, urlCount: urls.length, hosts, latencyMs };
    if (hosts.some((h) => LOCAL_HOSTS.has(h))) {
      return { ...found, ok: false, summary: '中转地址异常', detail: `返回了本机地址（${hosts.join(', ')}），手机无法连上。请检查服务端 TURN_HOST` };
    }
    return {
      ...found,
      ok: true,
      summary: forceRelay ? '中转就绪 · 已强制使用' : '中转就绪',
      detail: `${urls.length} 条地址 · ${hosts.slice(0, 3).join(', ') || '—'} · ${latencyMs}ms · API ${getApiBase()}`,
    };
  } catch (e) {
    const text = errorText(e);
    return {
      ...base,
      latencyMs: Math.round(now() - start),
      ok: false,
      summary: '中转检测失败',
      detail: text.includes('timeout') ? '获取中转凭证超时，请检查网络与登录状态' : text.slice(0, 120),
    };
  }
}

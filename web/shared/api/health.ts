// The service's health check, used to explain failures.
import { getApiBase, trimBase } from './apiBase';

export const HEALTH_TIMEOUT_MS = 5_000;

export type HealthResult =
  | { ok: true; latencyMs: number; status: number }
  | { ok: false; status?: number; error: string; body?: string };

export async function testApiConnection(base: string = getApiBase()): Promise<HealthResult> {
  const start = Date.now();
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), HEALTH_TIMEOUT_MS);
  try {
    const res = await fetch(trimBase(base) + '/healthz', { signal: ctl.signal, headers: { Accept: 'application/json' } });
    if (res.status >= 200 && res.status <= 299) return { ok: true, latencyMs: Date.now() - start, status: res.status };
    const text = await res.text().catch(() => '');
    return { ok: false, status: res.status, error: `HTTP ${res.status}`, body: text.slice(0, 300) };
  } catch (e) {
    const message = (e as { message?: unknown })?.message;
    return { ok: false, error: typeof message === 'string' && message ? message : '网络错误或后端未启动' };
  } finally {
    clearTimeout(timer);
  }
}

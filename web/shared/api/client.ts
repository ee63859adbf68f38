// Every request to the service: bearer token, 12 s limit, one shared refresh and one retry on 401.
import { useAuthStore, type User } from '../auth/authStore';
import { ApiError } from './apiError';
import { getApiBase } from './apiBase';

export const REQUEST_TIMEOUT_MS = 12_000;
/** Upper bound of one cookie refresh, so that no request waits on it forever. */
export const REFRESH_TIMEOUT_MS = 12_000;

export interface RequestOptions {
  method?: string;
  json?: unknown;
  headers?: Record<string, string>;
}

const isAbort = (e: unknown): boolean => {
  const name = (e as { name?: unknown })?.name;
  const message = String((e as { message?: unknown })?.message ?? e);
  return name === 'AbortError' || name === 'TimeoutError' || /abort/i.test(message);
};

export function parseBody(text: string): unknown {
  if (text === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

const resolveUrl = (path: string): string => (path.startsWith('http') ? path : getApiBase() + path);

/** fetch with an abort after `ms` that covers the wait for the answer's head. */
async function fetchWithin(url: string, init: RequestInit, ms: number): Promise<Response> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), ms);
  try {
    return await fetch(url, { ...init, signal: ctl.signal });
  } finally {
    clearTimeout(timer);
  }
}

export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  return send<T>(path, options, false);
}

async function send<T>(path: string, options: RequestOptions, retried: boolean): Promise<T> {
  const headers: Record<string, string> = { Accept: 'application/json', ...options.headers };
  const init: RequestInit = { method: options.method ?? 'GET', credentials: 'include', headers };
  if (options.json !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(options.json);
  }
  const token = useAuthStore.getState().accessToken;
  if (token) headers.Authorization = `Bearer ${token}`;
  const url = resolveUrl(path);

  let res: Response;
  try {
    res = await fetchWithin(url, init, REQUEST_TIMEOUT_MS);
  } catch (e) {
    if (isAbort(e)) throw new ApiError(0, `请求超时 (${REQUEST_TIMEOUT_MS / 1000}s): ${url}`);
    throw new ApiError(0, `网络错误: ${(e as { message?: string })?.message ?? String(e)}`);
  }

  if (res.status === 401 && !retried && !path.includes('/api/auth/')) {
    const body = parseBody(await res.text().catch(() => ''));
    const outcome = await recoverFrom401(token);
    if (outcome.kind === 'renewed') return send<T>(path, options, true);
    // Only a refresh the service refused ends the session; the cookie may still be good otherwise.
    if (outcome.kind === 'unreachable') throw unreachableError(outcome.detail);
    useAuthStore.getState().clear();
    throw new ApiError(401, 'unauthorized', body);
  }
  const text = await res.text().catch(() => '');
  const body = parseBody(text);
  if (res.status < 200 || res.status > 299) {
    throw new ApiError(res.status, `${res.status} ${res.statusText}`, body);
  }
  return body as T;
}

/** After a 401 sent with `usedToken`: a newer token already in the store, or one refresh. */
async function recoverFrom401(usedToken: string | null): Promise<RefreshOutcome> {
  const current = useAuthStore.getState().accessToken;
  if (current && current !== usedToken) return { kind: 'renewed' };
  return refreshToken();
}

/**
 * How a cookie refresh ended: a new token; refused by the service (401 or 403: the cookie is no
 * good, or the user signed out meanwhile); or no usable answer (network error, time limit, any
 * other status, no token), after which the cookie may still be good.
 */
export type RefreshOutcome = { kind: 'renewed' } | { kind: 'refused' } | { kind: 'unreachable'; detail: string };

/** The failure of a request whose token could not be renewed because the service was not reached. */
export const unreachableError = (detail: string): ApiError =>
  new ApiError(0, `无法连接服务器，登录状态已保留，请稍后重试（${detail}）`);

let refreshInFlight: Promise<RefreshOutcome> | null = null;

/** One cookie refresh; callers that arrive while one runs share it. */
export function refreshToken(): Promise<RefreshOutcome> {
  refreshInFlight ??= refreshOnce().finally(() => {
    refreshInFlight = null;
  });
  return refreshInFlight;
}

/** Asks the service for a new token with its cookie; answers whether one was obtained. */
export const proactiveTokenRefresh = async (): Promise<boolean> => (await refreshToken()).kind === 'renewed';

async function refreshOnce(): Promise<RefreshOutcome> {
  const signOuts = useAuthStore.getState().signOuts;
  const url = getApiBase() + '/api/auth/refresh';
  let res: Response;
  let text: string;
  try {
    res = await fetchWithin(url, { method: 'POST', credentials: 'include', headers: { Accept: 'application/json' } }, REFRESH_TIMEOUT_MS);
    text = await res.text();
  } catch (e) {
    const detail = isAbort(e)
      ? `请求超时 (${REFRESH_TIMEOUT_MS / 1000}s): ${url}`
      : `网络错误: ${(e as { message?: string })?.message ?? String(e)}`;
    return { kind: 'unreachable', detail };
  }
  if (res.status === 401 || res.status === 403) return { kind: 'refused' };
  if (res.status < 200 || res.status > 299) return { kind: 'unreachable', detail: `${res.status} ${res.statusText}`.trim() };
  const body = parseBody(text) as { accessToken?: unknown; user?: unknown } | null;
  if (!body || typeof body !== 'object' || typeof body.accessToken !== 'string' || !body.accessToken) {
    return { kind: 'unreachable', detail: `${res.status} ${res.statusText}`.trim() };
  }
  const store = useAuthStore.getState();
  if (store.signOuts !== signOuts) return { kind: 'refused' }; // signed out meanwhile
  const user = body.user && typeof body.user === 'object' ? (body.user as User) : store.user;
  store.setSession(body.accessToken, user);
  return { kind: 'renewed' };
}

export const api = {
  get: <T = unknown>(path: string) => apiRequest<T>(path),
  post: <T = unknown>(path: string, json?: unknown) => apiRequest<T>(path, { method: 'POST', json }),
  patch: <T = unknown>(path: string, json: unknown) => apiRequest<T>(path, { method: 'PATCH', json }),
  delete: <T = unknown>(path: string) => apiRequest<T>(path, { method: 'DELETE' }),
};

/** Re-reads the user record into the store: every field the service answers is kept. */
export async function refreshUserProfile(): Promise<void> {
  const signOuts = useAuthStore.getState().signOuts;
  const answer = await api.get<{ user?: unknown } | null>('/api/auth/me');
  const u = answer?.user;
  const { accessToken, setSession, user } = useAuthStore.getState();
  if (!u || typeof u !== 'object' || Array.isArray(u) || !accessToken) return;
  const next = u as Record<string, unknown>;
  if (typeof next.id !== 'string' || !next.id || useAuthStore.getState().signOuts !== signOuts) return;
  // The record of the same account keeps what only the sign-in answer carried.
  const base = user && user.id === next.id ? user : {};
  setSession(accessToken, {
    ...base,
    ...next,
    id: next.id,
    phone: (next.phone as string | null | undefined) ?? null,
    realnameStatus: (next.realnameStatus as string | null | undefined) ?? null,
    membershipTier: (next.membershipTier as string | null | undefined) ?? null,
    membershipExpireAt: (next.membershipExpireAt as string | null | undefined) ?? null,
  });
}

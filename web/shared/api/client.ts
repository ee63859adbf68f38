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
    if (await recoverFrom401(token)) return send<T>(path, options, true);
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
async function recoverFrom401(usedToken: string | null): Promise<boolean> {
  const current = useAuthStore.getState().accessToken;
  if (current && current !== usedToken) return true;
  return proactiveTokenRefresh();
}

let refreshInFlight: Promise<boolean> | null = null;

/**
 * Asks the service for a new token with its cookie; answers whether one was obtained.
 * Callers that arrive while a refresh runs share it.
 */
export function proactiveTokenRefresh(): Promise<boolean> {
  refreshInFlight ??= refreshOnce().finally(() => {
    refreshInFlight = null;
  });
  return refreshInFlight;
}

async function refreshOnce(): Promise<boolean> {
  const signOuts = useAuthStore.getState().signOuts;
  try {
    const res = await fetchWithin(
      getApiBase() + '/api/auth/refresh',
      { method: 'POST', credentials: 'include', headers: { Accept: 'application/json' } },
      REFRESH_TIMEOUT_MS,
    );
    if (res.status < 200 || res.status > 299) return false;
    const body = parseBody(await res.text()) as { accessToken?: unknown; user?: unknown } | null;
    if (!body || typeof body !== 'object' || typeof body.accessToken !== 'string' || !body.accessToken) return false;
    const store = useAuthStore.getState();
    if (store.signOuts !== signOuts) return false; // signed out meanwhile
    const user = body.user && typeof body.user === 'object' ? (body.user as User) : store.user;
    store.setSession(body.accessToken, user);
    return true;
  } catch {
    return false;
  }
}

export const api = {
  get: <T = unknown>(path: string) => apiRequest<T>(path),
  post: <T = unknown>(path: string, json?: unknown) => apiRequest<T>(path, { method: 'POST', json }),
  patch: <T = unknown>(path: string, json: unknown) => apiRequest<T>(path, { method: 'PATCH', json }),
  delete: <T = unknown>(path: string) => apiRequest<T>(path, { method: 'DELETE' }),
};

/** Re-reads the user record into the store. */
export async function refreshUserProfile(): Promise<void> {
  const answer = await api.get<{ user?: Record<string, unknown> } | null>('/api/auth/me');
  const u = answer?.user;
  const { accessToken, setSession } = useAuthStore.getState();
  if (!u || typeof u !== 'object' || !accessToken) return;
  setSession(accessToken, {
    id: u.id as string,
    phone: (u.phone as string) ?? null,
    realnameStatus: (u.realnameStatus as string) ?? null,
    membershipTier: (u.membershipTier as string) ?? null,
    membershipExpireAt: (u.membershipExpireAt as string) ?? null,
  });
}

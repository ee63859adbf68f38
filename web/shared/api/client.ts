// Every request to the service: bearer token, 12 s limit, one shared refresh and one retry on 401.
import { useAuthStore, type User } from '../auth/authStore';
import { ApiError } from './apiError';
import { getApiBase } from './apiBase';
import { fetchText } from '../lib/boundedFetch';

export const REQUEST_TIMEOUT_MS = 12_000;
/** How long a request waits for the refresh under way; the refresh itself runs on. */
export const REFRESH_WAIT_MS = 12_000;
/**
 * Bound of the refresh itself. It runs to its end and takes its token: the service replaces the
 * cookie when it answers, so a refresh given up would leave a replaced cookie for the next one.
 */
export const REFRESH_MAX_MS = 120_000;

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

const timeoutText = (ms: number, url: string) => `请求超时 (${ms / 1000}s): ${url}`;
const networkText = (e: unknown) => `网络错误: ${(e as { message?: string })?.message ?? String(e)}`;

export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  return send<T>(path, options, false);
}

const userIdOf = (u: User | null): string | null => (u && typeof u.id === 'string' && u.id ? u.id : null);

async function send<T>(path: string, options: RequestOptions, retried: boolean): Promise<T> {
  const headers: Record<string, string> = { Accept: 'application/json', ...options.headers };
  const init: RequestInit = { method: options.method ?? 'GET', credentials: 'include', headers };
  if (options.json !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(options.json);
  }
  const { accessToken: token, accountEpoch } = useAuthStore.getState();
  if (token) headers.Authorization = `Bearer ${token}`;
  const url = resolveUrl(path);

  let res: Response;
  let text: string;
  try {
    ({ res, text } = await fetchText(url, init, REQUEST_TIMEOUT_MS));
  } catch (e) {
    throw new ApiError(0, isAbort(e) ? timeoutText(REQUEST_TIMEOUT_MS, url) : networkText(e));
  }
  const body = parseBody(text);

  // A request sent without a token had no session to renew: its 401 is a plain failure.
  if (res.status === 401 && token && !retried && !path.includes('/api/auth/')) {
    const outcome = await recoverFrom401(token, accountEpoch);
    if (outcome.kind === 'renewed') return send<T>(path, options, true);
    // Only a refresh the service refused ends the session; the cookie may still be good otherwise.
    if (outcome.kind === 'unreachable') throw unreachableError(outcome.detail);
    // ...and only the session this request was sent in, not one signed in since.
    if (useAuthStore.getState().accessToken === token) useAuthStore.getState().clear();
    throw new ApiError(401, 'unauthorized', body);
  }
  if (res.status < 200 || res.status > 299) {
    throw new ApiError(res.status, `${res.status} ${res.statusText}`, body);
  }
  return body as T;
}

/**
 * After a 401 sent with `usedToken`: a newer token of the same account already in the store, or one
 * refresh. A request of an account that was left since is not sent again with the next one's token.
 */
async function recoverFrom401(usedToken: string, epoch: number): Promise<RefreshOutcome> {
  const { accessToken: current, accountEpoch } = useAuthStore.getState();
  if (accountEpoch !== epoch) return { kind: 'refused' };
  if (current && current !== usedToken) return { kind: 'renewed' };
  return refreshToken();
}

/**
 * How a cookie refresh ended: a new token; refused by the service (401 or 403: the cookie is no
 * good, or the user signed out meanwhile, or it names another account); or no usable answer
 * (network error, time limit, any other status, no token), after which the cookie may still be good.
 */
export type RefreshOutcome = { kind: 'renewed' } | { kind: 'refused' } | { kind: 'unreachable'; detail: string };

/** The failure of a request whose token could not be renewed because the service was not reached. */
export const unreachableError = (detail: string): ApiError =>
  new ApiError(0, `无法连接服务器，登录状态已保留，请稍后重试（${detail}）`);

const refreshUrl = () => getApiBase() + '/api/auth/refresh';

/** The refresh under way, and the account epoch it was started in. */
let refreshInFlight: { epoch: number; outcome: Promise<RefreshOutcome> } | null = null;

/**
 * One cookie refresh; callers of the same account that arrive while one runs share it. A caller waits
 * at most REFRESH_WAIT_MS (then the service counts as not reached); the refresh runs on.
 */
export function refreshToken(): Promise<RefreshOutcome> {
  const epoch = useAuthStore.getState().accountEpoch;
  if (refreshInFlight?.epoch !== epoch) {
    const run = {
      epoch,
      outcome: refreshOnce(epoch).finally(() => {
        if (refreshInFlight === run) refreshInFlight = null;
      }),
    };
    refreshInFlight = run;
  }
  const { outcome } = refreshInFlight;
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ kind: 'unreachable', detail: timeoutText(REFRESH_WAIT_MS, refreshUrl()) }), REFRESH_WAIT_MS);
    void outcome.then((o) => {
      clearTimeout(timer);
      resolve(o);
    });
  });
}

/** Asks the service for a new token with its cookie; answers whether one was obtained. */
export const proactiveTokenRefresh = async (): Promise<boolean> => (await refreshToken()).kind === 'renewed';

async function refreshOnce(epoch: number): Promise<RefreshOutcome> {
  const url = refreshUrl();
  // Given up once its account is left: its answer would set that account's cookie over the one the
  // next sign-in set, and the next account's refreshes would present it.
  const left = new AbortController();
  const unwatch = useAuthStore.subscribe((s) => {
    if (s.accountEpoch !== epoch) left.abort();
  });
  let res: Response;
  let text: string;
  try {
    const init: RequestInit = { method: 'POST', credentials: 'include', headers: { Accept: 'application/json' }, signal: left.signal };
    ({ res, text } = await fetchText(url, init, REFRESH_MAX_MS));
  } catch (e) {
    if (left.signal.aborted) return { kind: 'refused' };
    return { kind: 'unreachable', detail: isAbort(e) ? timeoutText(REFRESH_MAX_MS, url) : networkText(e) };
  } finally {
    unwatch();
  }
  if (res.status === 401 || res.status === 403) return { kind: 'refused' };
  if (res.status < 200 || res.status > 299) return { kind: 'unreachable', detail: `${res.status} ${res.statusText}`.trim() };
  const body = parseBody(text) as { accessToken?: unknown; user?: unknown } | null;
  if (!body || typeof body !== 'object' || typeof body.accessToken !== 'string' || !body.accessToken) {
    return { kind: 'unreachable', detail: `${res.status} ${res.statusText}`.trim() };
  }
  const store = useAuthStore.getState();
  // Signed out or another account meanwhile: a refresh renews a session, it never starts one.
  if (store.accountEpoch !== epoch || !store.accessToken) return { kind: 'refused' };
  const answered = body.user && typeof body.user === 'object' && !Array.isArray(body.user) ? (body.user as User) : null;
  // A cookie of another account than the one signed in: its token is not taken.
  const signedIn = userIdOf(store.user);
  if (answered && signedIn && userIdOf(answered) !== signedIn) return { kind: 'refused' };
  store.setSession(body.accessToken, answered ?? store.user);
  return { kind: 'renewed' };
}

export const api = {
  get: <T = unknown>(path: string) => apiRequest<T>(path),
  post: <T = unknown>(path: string, json?: unknown) => apiRequest<T>(path, { method: 'POST', json }),
  patch: <T = unknown>(path: string, json: unknown) => apiRequest<T>(path, { method: 'PATCH', json }),
  delete: <T = unknown>(path: string) => apiRequest<T>(path, { method: 'DELETE' }),
};

/**
 * Re-reads the user record into the store: every field the service answers is kept. A token that
 * turns out to be another account's than the signed-in user's is not kept either: that pair signs out.
 */
export async function refreshUserProfile(): Promise<void> {
  const epoch = useAuthStore.getState().accountEpoch;
  const answer = await api.get<{ user?: unknown } | null>('/api/auth/me');
  const u = answer?.user;
  const { accessToken, setSession, clear, user, accountEpoch } = useAuthStore.getState();
  if (!u || typeof u !== 'object' || Array.isArray(u) || !accessToken || accountEpoch !== epoch) return;
  const next = u as Record<string, unknown>;
  if (typeof next.id !== 'string' || !next.id) return;
  if (user && userIdOf(user) && user.id !== next.id) {
    clear();
    return;
  }
  // The record of the same account keeps what only the sign-in answer carried.
  const base = user ?? {};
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

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../auth/authStore';
import { buildConfig } from '../lib/config';
import { ApiError } from './apiError';
import { api, proactiveTokenRefresh, refreshUserProfile, REFRESH_MAX_MS, REFRESH_WAIT_MS, REQUEST_TIMEOUT_MS } from './client';

type Handler = (url: string, init: RequestInit) => Response | Promise<Response>;

const BASE = 'http://127.0.0.1:8080';
let calls: Array<{ url: string; init: RequestInit }>;

function serve(handler: Handler) {
  calls = [];
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return Promise.resolve(handler(url, init));
  });
}

const json = (status: number, body: unknown, statusText = '') =>
  new Response(JSON.stringify(body), { status, statusText, headers: { 'Content-Type': 'application/json' } });

const auth = (init: RequestInit) => (init.headers as Record<string, string>).Authorization;

/** A fetch that never answers until aborted. */
const hanging: Handler = (_url, init) =>
  new Promise<Response>((_, reject) => {
    init.signal?.addEventListener('abort', () => reject(new DOMException('This operation was aborted', 'AbortError')));
  });

/** Lets pending I/O callbacks run until `cond` holds (works under fake timers). */
async function until(cond: () => boolean) {
  for (let i = 0; i < 100 && !cond(); i++) await new Promise((r) => setImmediate(r));
  expect(cond()).toBe(true);
}

beforeEach(() => {
  buildConfig.apiBase = BASE;
  useAuthStore.setState({ accessToken: 'old', user: { id: 'u1' } });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('api client', () => {
  it('sends the bearer token and JSON, with cookies, to the API base', async () => {
    serve(() => json(200, { ok: 1 }));
    expect(await api.post('/api/devices', { a: 1 })).toEqual({ ok: 1 });
    const { url, init } = calls[0];
    expect(url).toBe(`${BASE}/api/devices`);
    expect(init.credentials).toBe('include');
    expect(init.body).toBe('{"a":1}');
    expect(init.headers).toMatchObject({
      Accept: 'application/json',
      'Content-Type': 'application/json',
      Authorization: 'Bearer old',
    });
  });

  it.each([
    ['', null],
    ['ok', 'ok'],
    ['{"a":[1]}', { a: [1] }],
  ])('reads the body %j as %j', async (text, value) => {
    serve(() => new Response(text, { status: 200 }));
    expect(await api.get('/x')).toEqual(value);
  });

  it('fails outside 2xx with the status, its text and the parsed body', async () => {
    serve(() => json(409, { error: { message: 'taken' } }, 'Conflict'));
    const e = await api.get('/x').catch((x) => x);
    expect(e).toBeInstanceOf(ApiError);
    expect(e).toMatchObject({ status: 409, message: '409 Conflict', body: { error: { message: 'taken' } } });
  });

  it('refreshes once on a 401 and retries once with the new token', async () => {
    serve((url, init) => {
      if (url.endsWith('/api/auth/refresh')) return json(200, { accessToken: 'new' });
      return auth(init) === 'Bearer new' ? json(200, { items: [] }) : json(401, {});
    });
    expect(await api.get('/api/devices')).toEqual({ items: [] });
    expect(calls.map((c) => c.url.replace(BASE, ''))).toEqual(['/api/devices', '/api/auth/refresh', '/api/devices']);
    const refresh = calls[1].init;
    expect(refresh.method).toBe('POST');
    expect(refresh.credentials).toBe('include');
    expect(auth(refresh)).toBeUndefined();
    expect(useAuthStore.getState()).toMatchObject({ accessToken: 'new', user: { id: 'u1' } });
  });

  it('does not sign out when the retried request answers 401 again', async () => {
    serve((url) => (url.endsWith('/refresh') ? json(200, { accessToken: 'new' }) : json(401, {}, 'Unauthorized')));
    const e = await api.get('/api/devices').catch((x) => x);
    expect(e).toMatchObject({ status: 401, message: '401 Unauthorized' });
    expect(calls).toHaveLength(3);
    expect(useAuthStore.getState().accessToken).toBe('new');
  });

  it.each([
    ['refuses it with 401', 401],
    ['refuses it with 403', 403],
  ])('signs out with "unauthorized" when the service %s', async (_name, status) => {
    serve((url) => (url.endsWith('/refresh') ? json(status, {}) : json(401, { why: 'expired' })));
    const e = await api.get('/api/devices').catch((x) => x);
    expect(e).toMatchObject({ status: 401, message: 'unauthorized', body: { why: 'expired' } });
    expect(useAuthStore.getState().accessToken).toBeNull();
  });

  it.each([
    ['the network fails', () => Promise.reject(new TypeError('Failed to fetch')), '网络错误: Failed to fetch'],
    ['the service fails with 503', () => json(503, {}, 'Service Unavailable'), '503 Service Unavailable'],
    ['the service fails with 500', () => json(500, {}), '500'],
    ['the answer has no token', () => json(200, {}, 'OK'), '200 OK'],
  ] as const)('keeps the user signed in and says the service is unreachable when %s', async (_name, refresh, detail) => {
    serve((url) => (url.endsWith('/refresh') ? refresh() : json(401, {})));
    const e = await api.get('/api/devices').catch((x) => x);
    expect(e).toMatchObject({ status: 0, message: `无法连接服务器，登录状态已保留，请稍后重试（${detail}）` });
    expect(useAuthStore.getState()).toMatchObject({ accessToken: 'old', user: { id: 'u1' } });
  });

  it('shares one refresh among requests that fail together', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    serve(async (url, init) => {
      if (url.endsWith('/refresh')) {
        await gate;
        return json(200, { accessToken: 'new' });
      }
      return auth(init) === 'Bearer new' ? json(200, url.slice(-1)) : json(401, {});
    });
    const all = Promise.all([api.get('/api/a'), api.get('/api/b'), api.get('/api/c')]);
    await until(() => calls.filter((c) => c.url.endsWith('/refresh')).length === 1);
    release();
    expect(await all).toEqual(['a', 'b', 'c']);
    expect(calls.filter((c) => c.url.endsWith('/refresh'))).toHaveLength(1);
  });

  it('retries without a refresh when another one already replaced the token', async () => {
    serve((_url, init) => {
      if (auth(init) === 'Bearer new') return json(200, 'fine');
      useAuthStore.setState({ accessToken: 'new' }); // refreshed meanwhile by someone else
      return json(401, {});
    });
    expect(await api.get('/api/devices')).toBe('fine');
    expect(calls.some((c) => c.url.endsWith('/refresh'))).toBe(false);
  });

  it('a refresh that answers after a sign-out does not bring the token back', async () => {
    let answer!: (r: Response) => void;
    serve((url) => (url.endsWith('/refresh') ? new Promise<Response>((r) => (answer = r)) : json(401, {})));
    const refreshed = proactiveTokenRefresh();
    await until(() => calls.length === 1);
    useAuthStore.getState().clear();
    answer(json(200, { accessToken: 'late' }));
    expect(await refreshed).toBe(false);
    expect(useAuthStore.getState().accessToken).toBeNull();
  });

  // Its answer would set the account's cookie over the one the next sign-in set: the next account's
  // later refreshes would present the other account's cookie and end in a sign-out.
  it.each([
    ['a sign-out', () => useAuthStore.getState().clear()],
    ['another account signing in', () => useAuthStore.getState().setSession('b-token', { id: 'u2' })],
  ])('gives up the refresh under way on %s, and the account after starts its own', async (_, leave) => {
    serve((url, init) => (url.endsWith('/refresh') ? hanging(url, init) : json(401, {})));
    const refreshed = proactiveTokenRefresh();
    await until(() => calls.length === 1);
    const signal = calls[0].init.signal!;
    expect(signal.aborted).toBe(false);
    leave();
    expect(signal.aborted).toBe(true);
    expect(await refreshed).toBe(false);
    useAuthStore.getState().setSession('b-token', { id: 'u2' });
    const next = proactiveTokenRefresh();
    await until(() => calls.length === 2);
    expect(calls[1].init.signal!.aborted).toBe(false);
    useAuthStore.getState().clear();
    expect(await next).toBe(false);
  });

  it('lets a request stop waiting for a refresh after 12 s while the refresh runs on and its token is taken', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let answer!: (r: Response) => void;
    serve((url, init) => {
      if (url.endsWith('/refresh')) return new Promise<Response>((r) => (answer = r));
      return auth(init) === 'Bearer late' ? json(200, 'fine') : json(401, {});
    });
    const first = api.get('/api/a').catch((x) => x);
    await until(() => calls.some((c) => c.url.endsWith('/refresh')));
    await vi.advanceTimersByTimeAsync(REFRESH_WAIT_MS - 1);
    // A second request meeting a 401 meanwhile waits on the same refresh: a second one would present
    // the cookie this one is about to replace.
    const second = api.get('/api/b').catch((x) => x);
    await until(() => calls.filter((c) => c.url.endsWith('/api/b')).length === 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await first).toMatchObject({ status: 0, message: expect.stringMatching(/^无法连接服务器，登录状态已保留/) });
    await vi.advanceTimersByTimeAsync(REFRESH_WAIT_MS);
    expect(await second).toMatchObject({ status: 0 });
    expect(calls.filter((c) => c.url.endsWith('/refresh'))).toHaveLength(1);
    answer(json(200, { accessToken: 'late', user: { id: 'u1' } }));
    await until(() => useAuthStore.getState().accessToken === 'late');
    expect(await api.get('/api/c')).toBe('fine');
    expect(calls.filter((c) => c.url.endsWith('/refresh'))).toHaveLength(1);
  });

  it('bounds the whole request: an answer whose body stalls after its head fails after 12 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    serve((_url, init) => {
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          c.enqueue(new TextEncoder().encode('{"items": ['));
          init.signal?.addEventListener('abort', () => c.error(new DOMException('This operation was aborted', 'AbortError')));
        },
      });
      return new Response(body, { status: 200 });
    });
    const pending = api.get('/api/devices').catch((x) => x);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(await pending).toMatchObject({ status: 0, message: `请求超时 (12s): ${BASE}/api/devices` });
  });

  it('fails a request sent without a token plainly on a 401: no refresh signs anyone back in', async () => {
    useAuthStore.setState({ accessToken: null, user: null });
    serve((url) => (url.endsWith('/refresh') ? json(200, { accessToken: 'revived', user: { id: 'u1' } }) : json(401, { why: 'none' }, 'Unauthorized')));
    const e = await api.get('/api/devices').catch((x) => x);
    expect(e).toMatchObject({ status: 401, message: '401 Unauthorized', body: { why: 'none' } });
    expect(calls.some((c) => c.url.endsWith('/refresh'))).toBe(false);
    expect(useAuthStore.getState().accessToken).toBeNull();
  });

  it("signs out on a 401 when the refresh names another account, and never takes that account's token", async () => {
    serve((url) => (url.endsWith('/refresh') ? json(200, { accessToken: 'theirs', user: { id: 'u2' } }) : json(401, {})));
    const e = await api.get('/api/devices').catch((x) => x);
    expect(e).toMatchObject({ status: 401, message: 'unauthorized' });
    expect(useAuthStore.getState()).toMatchObject({ accessToken: null, user: null });
  });

  it('a refused refresh of the account that signed out leaves the account signed in now', async () => {
    let answer!: (r: Response) => void;
    serve((url) => (url.endsWith('/refresh') ? new Promise<Response>((r) => (answer = r)) : json(401, {})));
    const stale = api.get('/api/devices').catch((x) => x);
    await until(() => calls.some((c) => c.url.endsWith('/refresh')));
    useAuthStore.getState().clear();
    useAuthStore.getState().setSession('b-token', { id: 'u2' });
    answer(json(401, {}));
    expect(await stale).toMatchObject({ status: 401 });
    expect(useAuthStore.getState()).toMatchObject({ accessToken: 'b-token', user: { id: 'u2' } });
  });

  it('stops waiting for a refresh that does not answer within 12 s, so no request waits forever, and keeps the user; the refresh has a bound of its own', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    serve((url, init) => (url.endsWith('/refresh') ? hanging(url, init) : json(401, {})));
    const pending = api.get('/api/devices').catch((x) => x);
    await until(() => calls.some((c) => c.url.endsWith('/refresh')));
    await vi.advanceTimersByTimeAsync(REFRESH_WAIT_MS - 1);
    expect(useAuthStore.getState().accessToken).toBe('old');
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({
      status: 0,
      message: `无法连接服务器，登录状态已保留，请稍后重试（请求超时 (12s): ${BASE}/api/auth/refresh）`,
    });
    await vi.advanceTimersByTimeAsync(REFRESH_MAX_MS - REFRESH_WAIT_MS);
    const refreshSignal = calls.find((c) => c.url.endsWith('/refresh'))!.init.signal!;
    expect(refreshSignal.aborted).toBe(true);
    expect(useAuthStore.getState().accessToken).toBe('old');
  });

  it('times out after 12 s naming the full address', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    serve(hanging);
    const pending = api.get('/api/devices?page=1').catch((x) => x);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    const e = await pending;
    expect(e).toMatchObject({ status: 0, body: null, message: `请求超时 (12s): ${BASE}/api/devices?page=1` });
  });

  it('reports a network failure with status 0', async () => {
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
    await expect(api.get('/x')).rejects.toMatchObject({ status: 0, message: '网络错误: Failed to fetch' });
  });

  it('uses an absolute address as it is', async () => {
    serve(() => json(200, 1));
    await api.get('https://example.test/y');
    expect(calls[0].url).toBe('https://example.test/y');
  });
});

describe('proactiveTokenRefresh', () => {
  it.each([
    ['a token and the user', 200, { accessToken: 't2', user: { id: 'u1', phone: '1' } }, true, 't2', 'u1'],
    ["a token of another account's user", 200, { accessToken: 't2', user: { id: 'u2' } }, false, 'old', 'u1'],
    ['a token only', 200, { accessToken: 't2' }, true, 't2', 'u1'],
    ['no token', 200, { user: { id: 'u2' } }, false, 'old', 'u1'],
    ['an empty token', 200, { accessToken: '' }, false, 'old', 'u1'],
    ['a failure status', 500, { accessToken: 't2' }, false, 'old', 'u1'],
  ])('with %s answers %#', async (_name, status, body, ok, token, userId) => {
    serve(() => json(status, body));
    expect(await proactiveTokenRefresh()).toBe(ok);
    expect(useAuthStore.getState().accessToken).toBe(token);
    expect(useAuthStore.getState().user?.id).toBe(userId);
  });
});

describe('refreshUserProfile', () => {
  it('keeps every field the service answers, and what the sign-in answer carried for the same account', async () => {
    useAuthStore.setState({ accessToken: 'old', user: { id: 'u1', displayName: 'Alice', username: 'alice', avatar: 'a.png' } });
    serve(() =>
      json(200, {
        user: { id: 'u1', phone: '13800000000', membershipTier: 'pro', username: 'alice', email: 'alice@example.test', displayName: 'Alice' },
      }),
    );
    await refreshUserProfile();
    expect(useAuthStore.getState().user).toEqual({
      id: 'u1',
      phone: '13800000000',
      realnameStatus: null,
      membershipTier: 'pro',
      membershipExpireAt: null,
      username: 'alice',
      email: 'alice@example.test',
      displayName: 'Alice',
      avatar: 'a.png',
    });
  });

  it("signs out when the token turns out to be another account's", async () => {
    useAuthStore.setState({ accessToken: 'old', user: { id: 'u1', displayName: 'Alice' } });
    serve(() => json(200, { user: { id: 'u2', username: 'bob' } }));
    await refreshUserProfile();
    expect(useAuthStore.getState()).toMatchObject({ accessToken: null, user: null });
  });

  it('takes the record when the store knew no user yet', async () => {
    useAuthStore.setState({ accessToken: 'old', user: null });
    serve(() => json(200, { user: { id: 'u2', username: 'bob' } }));
    await refreshUserProfile();
    expect(useAuthStore.getState().user).toMatchObject({ id: 'u2', username: 'bob' });
  });

  it('writes nothing when the account changed while /me was answered', async () => {
    let answer!: (r: Response) => void;
    serve(() => new Promise<Response>((r) => (answer = r)));
    const reading = refreshUserProfile();
    await until(() => calls.length === 1);
    useAuthStore.getState().clear();
    useAuthStore.getState().setSession('b-token', { id: 'u2', username: 'bob' });
    answer(json(200, { user: { id: 'u1', username: 'alice' } }));
    await reading;
    expect(useAuthStore.getState()).toMatchObject({ accessToken: 'b-token', user: { id: 'u2', username: 'bob' } });
  });
});

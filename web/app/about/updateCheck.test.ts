import { describe, expect, it, vi } from 'vitest';
import { checkForUpdate, compareVersions, detectPlatform, manifestUrl, UPDATE_CHECK_TIMEOUT_MS } from './updateCheck';

const manifest = (status: number, body: unknown) => {
  const seen: string[] = [];
  const f = (async (url: string, init: RequestInit) => {
    seen.push(`${url} ${init.cache}`);
    return new Response(JSON.stringify(body), { status });
  }) as unknown as typeof fetch;
  return { f, seen };
};

describe('compareVersions', () => {
  it.each([
    ['v1.2', '1.10', -1],
    ['1.2.0-beta', '1.2', 0],
    ['V2', '1.99.99', 1],
    ['1.2.x', '1.2.0', 0],
    ['0.2.12', '0.2.9', 1],
    ['1', '1.0.0.1', -1],
  ])('%s against %s is %i', (a, b, r) => expect(compareVersions(a, b)).toBe(r));
});

describe('detectPlatform', () => {
  it.each([
    ['Mozilla/5.0 (Linux; Android 14)', '', 'android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', '', 'ios'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'iPad', 'ios'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux x86_64', 'unknown'],
  ])('%s / %s is %s', (ua, platform, expected) => expect(detectPlatform(ua, platform)).toBe(expected));
});

describe('checkForUpdate', () => {
  const check = (body: unknown, opts: { status?: number; platform?: 'ios' | 'android'; current?: string } = {}) => {
    const m = manifest(opts.status ?? 200, body);
    return checkForUpdate({ fetch: m.f, platform: opts.platform ?? 'ios', currentVersion: opts.current ?? '1.2.0' }).then((r) => ({ r, seen: m.seen }));
  };

  it('reads the iOS entry without caching and finds a newer version', async () => {
    const { r, seen } = await check({ version: '9.9.9', platforms: { ios: { version: 'v1.3.0', url: 'https://dl.test/ios', notes: 'n' } } });
    expect(seen).toEqual([`${manifestUrl('ios')} no-store`]);
    expect(r).toMatchObject({ ok: true, latestVersion: '1.3.0', updateAvailable: true, forceUpdate: false, url: 'https://dl.test/ios', notes: 'n' });
    expect(r.message).toBe('本端（ios）有新版本 v1.3.0（当前 v1.2.0）。');
  });

  it('a minimum above the current version forces the update', async () => {
    const { r } = await check({ version: '1.2.0', min_version: 'v1.2.1' }, { platform: 'android' });
    expect(r).toMatchObject({ updateAvailable: true, forceUpdate: true });
    expect(r.message).toBe('当前 v1.2.0 低于本端最低要求 v1.2.1，请更新。');
  });

  it.each([
    [{ platforms: { 'android-arm64': { version: '1.2.0-rc1' } } }, 'android', '本端（android）已是最新 v1.2.0。'],
    [{ platforms: { ios: {} } }, 'ios', '本端暂无发布版本信息。'],
    ['not an object', 'ios', '本端暂无发布版本信息。'],
  ] as const)('%j on %s says %s', async (body, platform, message) => {
    const { r } = await check(body, { platform });
    expect(r).toMatchObject({ ok: true, updateAvailable: false, message });
  });

  it('failures are results', async () => {
    expect((await check({}, { status: 404 })).r).toMatchObject({ ok: false, message: '拉取本端更新清单失败 HTTP 404' });
    const broken = (async () => {
      throw new TypeError('Failed to fetch');
    }) as unknown as typeof fetch;
    expect(await checkForUpdate({ fetch: broken, platform: 'ios' })).toMatchObject({ ok: false, message: '检查更新失败: Failed to fetch' });
    expect(await checkForUpdate({ fetch: broken, platform: 'unknown' })).toMatchObject({
      ok: true,
      updateAvailable: false,
      message: '当前环境不检查移动端更新（仅 Android / iOS）。',
    });
  });

  it('a manifest whose answer stalls after its head fails once the time is up', async () => {
    vi.useFakeTimers();
    try {
      // The head comes at once; the body stays open until the fetch is aborted.
      const stalled = ((_url: string, init: RequestInit) => {
        const body = new ReadableStream({
          start: (c) => init.signal?.addEventListener('abort', () => c.error(new DOMException('This operation was aborted', 'AbortError'))),
        });
        return Promise.resolve(new Response(body, { status: 200 }));
      }) as unknown as typeof fetch;
      let done: unknown = null;
      void checkForUpdate({ fetch: stalled, platform: 'android' }).then((r) => (done = r));
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_TIMEOUT_MS - 1);
      expect(done).toBeNull();
      await vi.advanceTimersByTimeAsync(1);
      expect(done).toMatchObject({ ok: false, message: '检查更新失败: This operation was aborted' });
    } finally {
      vi.useRealTimers();
    }
  });
});

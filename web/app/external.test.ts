// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { openExternal } from './external';

const URL_ = 'https://example.test/help';

afterEach(() => {
  delete window.__TELVANE_IPC__;
  vi.restoreAllMocks();
});

describe('opening an outside address', () => {
  const NEW_CONTEXT = [[URL_, '_blank', 'noopener,noreferrer']];
  it.each<[string, (() => Promise<unknown>) | null, unknown[]]>([
    ['the opener succeeds', async () => null, []],
    ['the opener fails', () => Promise.reject('Command opener.open_url not found'), NEW_CONTEXT],
    ['there is no bridge', null, NEW_CONTEXT],
  ])('%s', async (_name, opener, opened) => {
    const calls: unknown[] = [];
    if (opener) window.__TELVANE_IPC__ = { invoke: (cmd, p) => (calls.push([cmd, p]), opener()) };
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternal(URL_);
    expect(calls).toEqual(opener ? [['opener.open_url', { url: URL_ }]] : []);
    expect(open.mock.calls).toEqual(opened);
  });

  it('navigates the page itself when a new browsing context cannot be opened', async () => {
    vi.spyOn(window, 'open').mockImplementation(() => {
      throw new Error('blocked');
    });
    const assign = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, assign });
    await openExternal(URL_);
    expect(assign).toHaveBeenCalledWith(URL_);
  });
});

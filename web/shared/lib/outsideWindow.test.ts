// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { isWebAddress, openNewWindow } from './outsideWindow';

afterEach(() => vi.restoreAllMocks());

describe('outside windows', () => {
  it.each([
    ['https://pay.example.com/T1?sign=x', true],
    ['HTTP://www.orvanta.com', true],
    ['http://127.0.0.1:8080/healthz', true],
    ['javascript:alert(1)', false],
    ['data:text/html,hi', false],
    ['weixin://pay/T1', false],
    ['https://', false],
    ['https:///path', false],
    ['//evil.example', false],
    ['https://a b.example', false],
    ['', false],
    [null, false],
  ])('%s is a web address: %s', (url, want) => expect(isWebAddress(url)).toBe(want));

  it('opens only web addresses, cuts the way back, and reports a blocked window', () => {
    const w = { opener: window } as unknown as Window;
    const open = vi.spyOn(window, 'open').mockReturnValueOnce(w).mockReturnValueOnce(null);
    expect(openNewWindow('https://pay.example.com/T1')).toBe(true);
    expect(w.opener).toBeNull();
    expect(openNewWindow('https://pay.example.com/T2')).toBe(false);
    expect(openNewWindow('javascript:alert(1)')).toBe(false);
    expect(open.mock.calls).toEqual([
      ['https://pay.example.com/T1', '_blank'],
      ['https://pay.example.com/T2', '_blank'],
    ]);
  });
});

import { createElement } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../shared/i18n/I18nProvider';
import { render, type Rendered } from '../../shared/testing/render';
import { fakeApi, held, type FakeApi } from '../testing/fakeApi';
import { AssistPage } from './AssistPage';
import { ScanPage } from './ScanPage';

const PC = { id: 'd-pc', deviceName: 'Office PC', os: 'windows', onlineStatus: 'online', shortId: 'R3S4T5U6V' };
const REDEEMED: [number, unknown] = [200, { roomId: 'room-1', sessionId: 's-1', strangerWarning: true }];
let api: FakeApi;
let view: Rendered | null = null;

function Where() {
  const l = useLocation();
  return createElement('div', { 'data-testid': 'where' }, l.pathname + l.search);
}
const page = (testid: string) => createElement('div', { 'data-testid': testid });

/** The pages at `entries` (the last one shown), with the places they lead to as plain pages. */
async function open(entries: string[]) {
  view = await render(
    createElement(
      I18nProvider,
      null,
      createElement(
        MemoryRouter,
        { initialEntries: entries, initialIndex: entries.length - 1 },
        createElement(
          Routes,
          null,
          createElement(Route, { path: '/assist', element: createElement(AssistPage) }),
          createElement(Route, { path: '/scan', element: createElement(ScanPage) }),
          createElement(Route, { path: '/profile', element: page('profile') }),
          createElement(Route, { path: '/device/:id', element: page('device') }),
          createElement(Route, { path: '/session/:room', element: page('session') }),
        ),
        createElement(Where),
      ),
    ),
  );
  await view.settle();
  return view;
}
const where = () => view!.$('[data-testid=where]')?.textContent;

/** The scan page in manual entry (no camera here), with `text` typed or pasted into its field. */
async function scanTyped(text: string, entries = ['/scan']) {
  const v = await open(entries);
  await v.type(v.$('[data-testid=scan-input]'), text);
  return v;
}

beforeEach(() => {
  localStorage.clear();
  // No camera here, and no canvas for the camera view's decoder either.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  api = fakeApi({
    'GET /api/devices/by-short-id/R3S4T5U6V': [200, PC],
    'POST /api/pair-codes/redeem': REDEEMED,
    'POST /api/pair-codes': [200, { code: 'PAIRCODE9', expiresAt: '2099-01-01T00:00:00Z' }],
    'POST /api/sessions/s-1/end': [200, { ok: true }],
    'GET /api/devices': [200, { items: [PC] }],
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

describe("the scan page's manual field", () => {
  it.each([
    ['a link', 'https://telvane.test/c?d=r3s4t5u6v'],
    ['a link of the app', 'dravik://connect#id=r3s-4t5-u6v'],
    ['a JSON payload', '{"d":"r3s4t5u6v","v":1}'],
  ])('keeps %s as pasted, so that it is recognised', async (_name, pasted) => {
    const v = await scanTyped(pasted);
    expect((v.$('[data-testid=scan-input]') as HTMLInputElement).value).toBe(pasted);
    await v.click(v.$('[data-testid=scan-recognize]') as HTMLElement);
    expect(v.$('[data-testid=scan-value]')?.textContent).toBe('R3S4T5U6V');
  });

  it('puts a typed code in capitals', async () => {
    const v = await scanTyped('r3s-4t5-u6v');
    expect((v.$('[data-testid=scan-input]') as HTMLInputElement).value).toBe('R3S-4T5-U6V');
  });
});

describe('an answer that comes after the user left the page', () => {
  const ends = () => api.seen.filter((r) => r.endsWith('/end'));
  it.each([
    ['connecting', 'scan-connect', 'POST /api/pair-codes/redeem', REDEEMED],
    ['adding', 'scan-add', 'GET /api/devices', [200, { items: [PC] }] as [number, unknown]],
  ] as const)('opens nothing from the scan page left while %s', async (_name, button, route, reply) => {
    const h = held(reply);
    api.routes[route] = h.route;
    const v = await scanTyped('{"d":"R3S4T5U6V","p":"P2C3D4E5F"}', ['/profile', '/scan']);
    await v.click(v.$('[data-testid=scan-recognize]') as HTMLElement);
    await v.click(v.$(`[data-testid=${button}]`) as HTMLElement);
    await v.click(v.button('‹ 返回'));
    expect(where()).toBe('/profile');
    h.release();
    await v.settle();
    await v.settle();
    expect(where()).toBe('/profile');
    expect(ends()).toEqual(button === 'scan-connect' ? ['POST /api/sessions/s-1/end'] : []);
  });

  it('opens nothing from the assist page once the tab bar has taken the user elsewhere, and ends the session', async () => {
    const h = held(REDEEMED);
    api.routes['POST /api/pair-codes/redeem'] = h.route;
    const v = await open(['/assist']);
    await v.type(v.$('[data-testid=assist-code]'), 'PAIRCODE9');
    await v.click(v.$('[data-testid=assist-start]') as HTMLElement);
    await v.click(v.$('[data-testid=tab-me]') as HTMLElement);
    expect(where()).toBe('/profile');
    h.release();
    await v.settle();
    await v.settle();
    expect(where()).toBe('/profile');
    expect(ends()).toEqual(['POST /api/sessions/s-1/end']);
  });

  it.each([
    ['the scan page', ['/scan'], 'scan'],
    ['the assist page', ['/assist'], 'assist'],
  ] as const)('still opens the session from %s when nothing was left', async (_name, entries, which) => {
    const v = which === 'scan' ? await scanTyped('P2C3D4E5F', [...entries]) : await open([...entries]);
    if (which === 'scan') {
      await v.click(v.$('[data-testid=scan-recognize]') as HTMLElement);
      await v.click(v.$('[data-testid=scan-connect]') as HTMLElement);
    } else {
      await v.type(v.$('[data-testid=assist-code]'), 'PAIRCODE9');
      await v.click(v.$('[data-testid=assist-start]') as HTMLElement);
    }
    await v.settle();
    expect(where()).toMatch(/^\/session\/room-1\?role=controller/);
  });
});

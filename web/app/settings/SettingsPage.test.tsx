import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../features/lib/render';
import { useAuthStore } from '../auth/authStore';
import { resetDeviceInfoForTests } from '../device/identity';
import { fakeApi, type FakeApi } from '../testing/fakeApi';
import { SettingsPage } from './SettingsPage';

const FP = 'm-phonefingerprint';
let api: FakeApi;
let ui: Rendered;

async function open() {
  ui = await render(
    <MemoryRouter initialEntries={['/settings']}>
      <Routes>
        <Route path="/settings" element={<SettingsPage />} />
        <Route path="/login" element={<p data-testid="login">login</p>} />
      </Routes>
    </MemoryRouter>,
  );
  await ui.settle();
  await ui.settle();
}
const checked = (id: string) => ui.$(`[data-testid=${id}]`)?.getAttribute('aria-checked');

beforeEach(() => {
  localStorage.clear();
  resetDeviceInfoForTests();
  localStorage.setItem('local:hwFingerprint', FP);
  api = fakeApi({
    'GET /api/devices': [200, { items: [{ id: 'd-me', hwFingerprint: FP, allowSameAccountControl: true }] }],
  });
});
afterEach(() => {
  ui.unmount();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('settings page', () => {
  it('a failing permission update puts the switch back and shows the failure', async () => {
    api.routes['PATCH /api/devices/d-me'] = [500, null];
    await open();
    await ui.click(ui.button('安全'));
    expect([checked('settings-allow-same-account'), checked('settings-allow-stranger')]).toEqual(['true', 'false']);
    await ui.click(ui.$('[data-testid=settings-allow-same-account]') ?? undefined);
    await ui.settle();
    expect(api.bodies.at(-1)).toEqual({ allowSameAccountControl: false });
    expect(checked('settings-allow-same-account')).toBe('true');
    expect(ui.$('[data-testid=settings-security-message]')?.textContent).toMatch(/^500/);
  });

  it('without this phone among the devices the permission switches stay disabled', async () => {
    api.routes['GET /api/devices'] = [200, { items: [{ id: 'd-pc', hwFingerprint: 'hw-pc' }] }];
    await open();
    await ui.click(ui.button('安全'));
    for (const id of ['settings-allow-same-account', 'settings-allow-stranger']) {
      expect((ui.$(`[data-testid=${id}]`) as HTMLButtonElement).disabled).toBe(true);
    }
  });

  it.each([
    ['confirmed while offline', true, ['POST /api/auth/logout-all'], null],
    ['refused', false, [], 'tok'],
  ])('sign-out everywhere %s', async (_name, confirmed, sent, token) => {
    await open();
    vi.spyOn(window, 'confirm').mockReturnValue(confirmed);
    const seen: string[] = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
      seen.push(`${init.method ?? 'GET'} ${new URL(url).pathname}`);
      throw new TypeError('Failed to fetch');
    });
    await ui.click(ui.button('安全'));
    await ui.click(ui.$('[data-testid=settings-logout-all]') ?? undefined);
    await ui.settle();
    expect(window.confirm).toHaveBeenCalledWith('确定退出所有设备？当前手机也会退出登录。');
    expect(seen).toEqual(sent);
    expect(useAuthStore.getState().accessToken).toBe(token);
    expect(!!ui.$('[data-testid=login]')).toBe(confirmed);
  });

  it('turning force relay on stores "true"; the private folder is named at once', async () => {
    await open();
    await ui.click(ui.$('[data-testid=settings-force-relay]') ?? undefined);
    expect(localStorage.getItem('dravik/forceRelay')).toBe('true');
    await ui.click(ui.$('[data-testid=settings-force-relay]') ?? undefined);
    expect(localStorage.getItem('dravik/forceRelay')).toBe('false');
    await ui.click(ui.button('应用私有'));
    expect(ui.$('[data-testid=settings-inbox-mode]')?.textContent).toBe('当前：AppData/Telvane-Inbox');
    expect(localStorage.getItem('mobile:file-inbox-mode')).toBe('appdata');
  });
});

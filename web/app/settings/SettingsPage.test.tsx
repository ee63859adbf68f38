import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import { useAuthStore } from '../../shared/auth/authStore';
import { resetDeviceInfoForTests } from '../../shared/device/identity';
import { fakeApi, held, type FakeApi } from '../testing/fakeApi';
import { SettingsPage } from './SettingsPage';

const FP = 'm-phonefingerprint';
let api: FakeApi;
let ui: Rendered;

async function open() {
  ui = await render(
    <MemoryRouter initialEntries={['/home', '/settings']} initialIndex={1}>
      <Routes>
        <Route path="/home" element={<p data-testid="home">home</p>} />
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

  it('sign-out everywhere while offline says so, keeps the user here, and a retry signs out once the service confirms', async () => {
    await open();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const seen: string[] = [];
    let online = false;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
      seen.push(`${init.method ?? 'GET'} ${new URL(url).pathname}`);
      if (!online) throw new TypeError('Failed to fetch');
      return new Response('{"ok":true}', { status: 200 });
    });
    await ui.click(ui.button('安全'));
    await ui.click(ui.$('[data-testid=settings-logout-all]') ?? undefined);
    await ui.settle();
    expect(window.confirm).toHaveBeenCalledWith('确定退出所有设备？当前手机也会退出登录。');
    expect(seen).toEqual(['POST /api/auth/logout-all']);
    expect(useAuthStore.getState().accessToken).toBe('tok');
    expect(ui.$('[data-testid=login]')).toBeNull();
    const error = ui.$('[data-testid=settings-logout-all-error]');
    expect(error?.textContent).toContain('未能退出所有设备：无法连接服务器，请检查网络。其他设备仍保持登录。');

    online = true;
    await ui.click(ui.button('重试'));
    await ui.settle();
    expect(window.confirm).toHaveBeenCalledTimes(1);
    expect(seen).toEqual(['POST /api/auth/logout-all', 'POST /api/auth/logout-all']);
    expect(useAuthStore.getState().accessToken).toBeNull();
    expect(ui.$('[data-testid=login]')).not.toBeNull();
  });

  it('sign-out everywhere confirmed after the page was left and another account signed in, moves that account nowhere', async () => {
    const answer = held([200, { ok: true }]);
    api.routes['POST /api/auth/logout-all'] = answer.route;
    await open();
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await ui.click(ui.button('安全'));
    await ui.click(ui.$('[data-testid=settings-logout-all]') ?? undefined);
    await ui.click(ui.button('‹ 返回'));
    expect(ui.$('[data-testid=home]')).not.toBeNull();
    useAuthStore.getState().clear();
    useAuthStore.getState().setSession('b-tok', { id: 'u2' });
    answer.release();
    await ui.settle();
    await ui.settle();
    expect(ui.$('[data-testid=home]')).not.toBeNull();
    expect(useAuthStore.getState()).toMatchObject({ accessToken: 'b-tok', user: { id: 'u2' } });
  });

  it('sign-out everywhere that the user refuses sends nothing', async () => {
    await open();
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    const before = api.seen.length;
    await ui.click(ui.button('安全'));
    await ui.click(ui.$('[data-testid=settings-logout-all]') ?? undefined);
    await ui.settle();
    expect(api.seen.slice(before)).toEqual([]);
    expect(useAuthStore.getState().accessToken).toBe('tok');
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

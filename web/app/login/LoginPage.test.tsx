import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { buildConfig } from '../../shared/lib/config';
import { LoginPage } from './LoginPage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;
let posts: Array<{ path: string; body: Record<string, unknown> }>;
let answers: Record<string, unknown>;

const $ = (sel: string) => el.querySelector(sel) as HTMLElement;
const byText = (text: string) =>
  [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

async function type(sel: string, value: string) {
  const input = $(sel) as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const click = (node: HTMLElement) => act(async () => node.click());

beforeEach(async () => {
  buildConfig.apiBase = 'http://127.0.0.1:8080';
  buildConfig.betaCode = '';
  useAuthStore.setState({ accessToken: null, user: null });
  posts = [];
  answers = {};
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = url.replace(buildConfig.apiBase, '');
    if (init.method === 'POST') posts.push({ path, body: JSON.parse(String(init.body ?? 'null')) });
    if (path === '/api/auth/captcha') return new Response(JSON.stringify({ captchaId: 'c1', image: 'data:image/png;base64,AA==' }));
    const answer = answers[path];
    if (typeof answer === 'function') return (answer as () => Response | Promise<Response>)();
    return new Response(JSON.stringify(answer ?? { ok: true }));
  });
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () =>
    root.render(
      <MemoryRouter initialEntries={['/login']}>
        <Routes>
          <Route path="/login" element={<LoginPage />} />
          <Route path="/home" element={<div data-testid="home">home</div>} />
        </Routes>
      </MemoryRouter>,
    ),
  );
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
  vi.unstubAllGlobals();
});

describe('sign-in page', () => {
  it('signs in with a password and opens the home page', async () => {
    answers['/api/auth/login'] = { accessToken: 'tok', user: { id: 'u1' } };
    await type('[data-testid=login-account]', ' demo ');
    await type('[data-testid=login-password]', 'demo123');
    await click($('[data-testid=login-submit]'));
    await settle();
    expect(posts).toEqual([{ path: '/api/auth/login', body: { account: 'demo', password: 'demo123' } }]);
    expect(useAuthStore.getState().accessToken).toBe('tok');
    expect($('[data-testid=home]')).not.toBeNull();
  });

  it('asks for the second factor, and leaves the page alone for an answer without a ticket', async () => {
    answers['/api/auth/login'] = { requires2fa: true };
    await type('[data-testid=login-account]', 'guard');
    await type('[data-testid=login-password]', 'guard123');
    await click($('[data-testid=login-submit]'));
    await settle();
    expect($('[data-testid=totp]')).toBeNull();
    expect($('[data-testid=login-error]')).toBeNull();
    answers['/api/auth/login'] = { requires2fa: true, twoFactorTicket: 'tf1' };
    answers['/api/auth/2fa/verify'] = { accessToken: 'tok2', user: { id: 'u2' } };
    await click($('[data-testid=login-submit]'));
    await settle();
    expect(el.textContent).toContain('请输入验证器动态码');
    await type('[data-testid=totp]', '12a3456');
    await click(byText('验证并登录'));
    await settle();
    expect(posts.at(-1)).toEqual({ path: '/api/auth/2fa/verify', body: { ticket: 'tf1', code: '123456' } });
    expect(useAuthStore.getState().accessToken).toBe('tok2');
  });

  describe('a second factor that fails', () => {
    const refusal = (message: string) => () => new Response(JSON.stringify({ error: { message } }), { status: 400 });
    const signInAsGuard = async () => {
      await type('[data-testid=login-account]', 'guard');
      await type('[data-testid=login-password]', 'guard123');
      await click($('[data-testid=login-submit]'));
      await settle();
      expect($('[data-testid=totp]')).not.toBeNull();
    };
    const verify = async (code: string) => {
      await type('[data-testid=totp]', code);
      await click(byText('验证并登录'));
      await settle();
    };
    beforeEach(() => {
      answers['/api/auth/login'] = { requires2fa: true, twoFactorTicket: 'tf1' };
    });

    it('keeps the code field on a wrong code, and leads back to the sign-in form on "返回登录"', async () => {
      await signInAsGuard();
      answers['/api/auth/2fa/verify'] = refusal('动态验证码错误');
      await verify('111111');
      expect($('[data-testid=login-error]')?.textContent ?? el.textContent).toContain('动态验证码错误');
      expect($('[data-testid=totp]')).not.toBeNull();
      await click(byText('返回登录'));
      expect($('[data-testid=totp]')).toBeNull();
      expect(($('[data-testid=login-account]') as HTMLInputElement).value).toBe('guard');
      expect($('[data-testid=login-error]')).toBeNull();
      // Another account signs in from the form.
      answers['/api/auth/login'] = { accessToken: 'tok-demo', user: { id: 'u-demo' } };
      await type('[data-testid=login-account]', 'demo');
      await type('[data-testid=login-password]', 'demo123');
      await click($('[data-testid=login-submit]'));
      await settle();
      expect(useAuthStore.getState().accessToken).toBe('tok-demo');
      expect($('[data-testid=home]')).not.toBeNull();
    });

    it('an expired ticket leads back to the sign-in form by itself, with the reason', async () => {
      await signInAsGuard();
      answers['/api/auth/2fa/verify'] = refusal('验证已过期，请重新登录');
      await verify('222222');
      expect($('[data-testid=totp]')).toBeNull();
      expect($('[data-testid=login-error]').textContent).toBe('验证已过期，请重新登录');
      expect($('[data-testid=login-submit]')).not.toBeNull();
    });

    it('a verification answered after the way back signs nobody in', async () => {
      await signInAsGuard();
      let answer!: (r: Response) => void;
      answers['/api/auth/2fa/verify'] = () => new Promise<Response>((r) => (answer = r));
      await verify('333333');
      await click(byText('返回登录'));
      answer(new Response(JSON.stringify({ accessToken: 'late', user: { id: 'u-guard' } })));
      await settle();
      expect(useAuthStore.getState().accessToken).toBeNull();
      expect($('[data-testid=home]')).toBeNull();
      expect($('[data-testid=login-submit]')).not.toBeNull();
    });
  });

  it('sends an SMS for a mobile number, an e-mail for an address, and refuses a short number', async () => {
    await click($('[data-testid=login-forgot]'));
    await type('[data-testid=login-identifier]', '12345');
    await click($('[data-testid=login-send-code]'));
    expect($('[data-testid=login-error]').textContent).toBe('请输入 11 位手机号或邮箱');
    await type('[data-testid=login-identifier]', '13800000000');
    await click($('[data-testid=login-send-code]'));
    await settle();
    expect(posts.at(-1)).toEqual({ path: '/api/auth/sms/send', body: { phone: '13800000000', scene: 'login' } });
    expect($('[data-testid=login-send-code]').textContent).toBe('60s');
    await type('[data-testid=login-identifier]', ' A@B.cn ');
    await type('[data-testid=login-code]', '123456');
    await click($('[data-testid=login-consent]'));
    await click($('[data-testid=login-submit]'));
    await settle();
    expect(posts.at(-1)).toEqual({ path: '/api/auth/email/verify', body: { email: 'a@b.cn', code: '123456', consentVersion: 'v1.2' } });
    expect(el.textContent).not.toMatch(/公测请填|公测验证码可填/);
  });

  it('registers a mixed-case user name lower-cased and shows it lower-cased afterwards', async () => {
    await click($('[data-testid=mode-register]'));
    await settle();
    await type('[data-testid=login-account]', 'Alice_1');
    await type('[data-testid=login-password]', 'secret1');
    await type('#login-confirm', 'secret1');
    await type('#login-captcha', 'ABCD');
    await click($('[data-testid=login-consent]'));
    await click($('[data-testid=login-submit]'));
    await settle();
    expect(posts.at(-1)).toEqual({
      path: '/api/auth/register',
      body: { username: 'alice_1', password: 'secret1', captchaId: 'c1', captchaCode: 'ABCD', consentVersion: 'v1.2' },
    });
    expect(($('[data-testid=login-account]') as HTMLInputElement).value).toBe('alice_1');
    expect(el.textContent).toContain('注册成功，请登录');
  });
});

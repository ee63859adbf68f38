import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { useAuthStore } from '../shared/auth/authStore';
import { buildConfig } from '../shared/lib/config';

vi.mock('./about/AboutPage', () => ({
  AboutPage: () => {
    throw new Error('about exploded');
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
// React reports a caught render error again as an uncaught one in development builds.
const quiet = (e: ErrorEvent) => e.preventDefault();

const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));

async function go(hash: string) {
  await act(async () => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
  await settle();
}

beforeEach(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  window.addEventListener('error', quiet);
  localStorage.clear();
  buildConfig.apiBase = 'http://127.0.0.1:8080';
  useAuthStore.setState({ accessToken: null, user: null });
  vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ items: [] }), { status: 200 }));
  window.__TELVANE_IPC__ = {
    invoke: async (cmd) => {
      if (cmd === 'secure_store_get') return 'kept';
      if (cmd.startsWith('secure_store_')) return null;
      throw `Command ${cmd} not found`;
    },
  };
  window.location.hash = '#/about';
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(<App />));
  await settle();
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  delete window.__TELVANE_IPC__;
  window.removeEventListener('error', quiet);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const errorBox = () => container.querySelector('[data-testid=route-error]');

describe('a route whose page throws', () => {
  it('shows the error in place of the page, and another route still works', async () => {
    expect(errorBox()?.textContent).toContain('页面出错了');
    expect(container.querySelector('[data-testid=route-error-text]')?.textContent).toBe('about exploded');
    expect(container.querySelector('[data-testid=route-error-reload]')?.textContent).toContain('重新加载');

    await go('#/settings');
    expect(errorBox()).toBeNull();
    expect(container.textContent).toContain('设置');

    await go('#/about');
    expect(errorBox()?.textContent).toContain('about exploded');
  });

  it('leads home from the error', async () => {
    await act(async () => (container.querySelector('[data-testid=route-error-home]') as HTMLButtonElement).click());
    await settle();
    expect(window.location.hash).toBe('#/home');
    expect(errorBox()).toBeNull();
  });
});

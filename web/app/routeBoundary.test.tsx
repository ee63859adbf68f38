import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { useAuthStore } from '../shared/auth/authStore';
import { buildConfig } from '../shared/lib/config';

vi.mock('./about/AboutPage', () => ({
  AboutPage: () => {
    throw new Error('about exploded');
  },
}));

// React reports a caught render error again as an uncaught one in development builds.
const quiet = (e: ErrorEvent) => e.preventDefault();

async function go(hash: string) {
  await act(async () => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
  });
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
  render(<App />);
  await screen.findByTestId('route-error');
});
afterEach(() => {
  cleanup();
  delete window.__TELVANE_IPC__;
  window.removeEventListener('error', quiet);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const errorBox = () => screen.queryByTestId('route-error');

describe('a route whose page throws', () => {
  it('shows the error in place of the page, and another route still works', async () => {
    expect(errorBox()?.textContent).toContain('页面出错了');
    expect(screen.getByTestId('route-error-text').textContent).toBe('about exploded');
    expect(screen.getByTestId('route-error-reload').textContent).toContain('重新加载');

    await go('#/settings');
    await waitFor(() => expect(errorBox()).toBeNull());
    expect(document.body.textContent).toContain('设置');

    await go('#/about');
    await waitFor(() => expect(errorBox()?.textContent).toContain('about exploded'));
  });

  it('leads home from the error', async () => {
    fireEvent.click(screen.getByTestId('route-error-home'));
    await waitFor(() => expect(window.location.hash).toBe('#/home'));
    expect(errorBox()).toBeNull();
  });
});

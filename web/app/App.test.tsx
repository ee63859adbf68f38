import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { useAuthStore } from '../shared/auth/authStore';
import { buildConfig } from '../shared/lib/config';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;

function keychain(token: string | null) {
  window.__TELVANE_IPC__ = {
    invoke: async (cmd) => {
      if (cmd === 'secure_store_get') return token;
      if (cmd.startsWith('secure_store_')) return null;
      throw `Command ${cmd} not found`;
    },
  };
}

async function render(hash: string) {
  window.location.hash = hash;
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(<App />));
  await act(async () => {
    await new Promise((r) => setTimeout(r, 20));
  });
}

beforeEach(() => {
  localStorage.clear();
  buildConfig.apiBase = 'http://127.0.0.1:8080';
  useAuthStore.setState({ accessToken: null, user: null });
  vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ items: [] }), { status: 200 }));
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  delete window.__TELVANE_IPC__;
  vi.unstubAllGlobals();
});

describe('routes and the sign-in guard', () => {
  it.each([
    ['#/', null, '#/login'],
    ['#/', 'tok', '#/home'],
    ['#/no/such/page', null, '#/login'],
    ['#/no/such/page', 'tok', '#/home'],
    ['#/settings', null, '#/login'],
    ['#/controlled', 'tok', '#/home'],
  ])('%s with token %s lands on %s', async (start, token, end) => {
    keychain(token);
    await render(start);
    expect(window.location.hash).toBe(end);
  });

  it('shows a guarded page for a token kept from an earlier run, after the first hydration', async () => {
    keychain('kept');
    await render('#/settings');
    expect(window.location.hash).toBe('#/settings');
    expect(container.textContent).toContain('设置');
  });

  it('carries the room and session id on the session route', async () => {
    keychain('kept');
    await render('#/session/room%201?role=controller&sessionId=s-9&sameAccount=1');
    expect(container.querySelector('[data-testid=session-room]')?.textContent).toBe('room 1');
    expect(container.querySelector('[data-testid=session-id]')?.textContent).toBe('s-9');
  });

  it('turns every guarded page into the sign-in page when the store is cleared', async () => {
    keychain('kept');
    await render('#/settings');
    await act(async () => useAuthStore.getState().clear());
    expect(window.location.hash).toBe('#/login');
  });
});

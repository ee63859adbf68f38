import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../shared/auth/authStore';
import { ControlledPage } from './ControlledPage';
import { installFakeNative } from './testing/fakes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;

async function render(path: string) {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/controlled/:roomId" element={<ControlledPage />} />
          <Route path="/login" element={<div data-testid="login" />} />
        </Routes>
      </MemoryRouter>,
    ),
  );
}

const text = (id: string) => container.querySelector(`[data-testid=${id}]`)?.textContent ?? null;

beforeEach(() => {
  useAuthStore.setState({ accessToken: 'tok', user: null });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  delete window.__TELVANE_IPC__;
  vi.restoreAllMocks();
  useAuthStore.setState({ accessToken: null, user: null });
});

describe('the controlled page', () => {
  it('outside the application shows why and calls nothing', async () => {
    const fetch = vi.spyOn(globalThis, 'fetch');
    await render('/controlled/room-abc');
    expect(text('controlled-error')).toBe('被控会话需在 App 内运行（Telvane App）');
    // Nothing runs, so the state card says so instead of "connecting".
    expect(text('controlled-headline')).toBe('连接异常');
    expect(fetch).not.toHaveBeenCalled();
  });

  it('without a token goes to the sign-in page', async () => {
    useAuthStore.setState({ accessToken: null, user: null });
    await render('/controlled/pending');
    expect(container.querySelector('[data-testid=login]')).not.toBeNull();
  });

  it('in the application without a capture bridge reports what is missing and the native status', async () => {
    const native = installFakeNative({ e2e_kex_generate: () => new Promise(() => {}) });
    await render('/controlled/room-abc');
    await act(async () => {});
    expect(text('controlled-headline')).toBe('需要安装完整 App 包');
    expect(text('controlled-room')).toBe('room-abc');
    expect(text('controlled-native')).toBe('本机：iOS 仅支持查看（M9），无法注入输入');
    expect(native.of('e2e_kex_generate')).toEqual([{ args: { roomId: 'room-abc' } }]);
  });

  it('waiting mode: the checklist shows what the bridge reports', async () => {
    installFakeNative();
    // The poll goes on to find this phone on the service: kept off the network.
    vi.spyOn(globalThis, 'fetch').mockRejectedValue(new Error('offline'));
    window.TelvaneControlled = {
      getStatusJson: () => JSON.stringify({ captureRunning: true }),
      setSessionActive: () => true,
      isA11yActive: () => false,
    };
    try {
      await render('/controlled/pending');
      await act(async () => {});
      expect(text('controlled-checklist')).toContain('屏幕录制就绪');
      expect(text('controlled-checklist')).toContain('无障碍（点击注入）点「开启无障碍」');
    } finally {
      delete window.TelvaneControlled;
    }
  });

  it('a refreshed token of the same account keeps the room session; another account starts it over', async () => {
    const native = installFakeNative({ e2e_kex_generate: () => new Promise(() => {}) });
    useAuthStore.setState({ accessToken: 'tok', user: { id: 'u-demo' } });
    await render('/controlled/room-abc');
    await act(async () => {});
    for (const token of ['tok2', 'tok3']) {
      await act(async () => useAuthStore.setState({ accessToken: token, user: { id: 'u-demo' } }));
      await act(async () => {});
    }
    expect(native.of('e2e_kex_generate')).toHaveLength(1);
    await act(async () => useAuthStore.setState({ accessToken: 'tok9', user: { id: 'u-guard' } }));
    await act(async () => {});
    expect(native.of('e2e_kex_generate')).toHaveLength(2);
  });
});

// The three features inside a session screen's context: entry points, signal handlers, layers.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FeatureHosts, SessionSlot } from '../session/SessionSlot';
import { agentFeature } from './agent/sessionFeature';
import { credentialAssistFeature } from './credential-assist/sessionFeature';
import { bytesToBase64 } from '../shared/base64';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shared/testing/fakeBridge';
import { linkedSession } from '../session/testing/fakeSession';
import { render, type Rendered } from '../shared/testing/render';
import { terminalFeature } from './terminal/sessionFeature';

const features = [terminalFeature, agentFeature, credentialAssistFeature];
let ui: Rendered;
let bridge: FakeBridge;

async function mount(opts: Parameters<typeof linkedSession>[0] = {}) {
  const s = linkedSession(opts);
  ui = await render(
    s.wrap(
      <>
        <FeatureHosts features={features} />
        <SessionSlot name="panel" features={features} />
      </>,
    ),
  );
  return s;
}

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  bridge.handlers['terminal_ssh_connect'] = () => ({ connectWireB64: bytesToBase64(new Uint8Array([1, 2, 3])) });
});
afterEach(() => {
  ui?.unmount();
  removeFakeBridge();
});

describe('session features', () => {
  it('the terminal layer shows the form, then the panel with the agent\'s output', async () => {
    const s = await mount();
    expect(ui.$('[data-testid=terminal-layer]')).toBeNull();
    await act(async () => s.value.setLayer('terminal', true));
    expect(ui.$('[data-testid=ssh-dialog]')).not.toBeNull();
    await ui.type(ui.$('[data-testid=ssh-host]'), 'h');
    await ui.type(ui.$('[data-testid=ssh-user]'), 'u');
    await ui.type(ui.$('[data-testid=ssh-password]'), 'p');
    await ui.click(ui.button('保存并使用'));
    await ui.settle();
    expect(s.frames).toEqual([new Uint8Array([1, 2, 3])]);
    await act(async () => s.entries.call('onSshOutput', 'hello\r\n'));
    expect(ui.$('[data-testid=terminal-output]')?.textContent).toContain('hello\r\n');
  });

  it('after the link is set up again the terminal offers to connect again instead of a dead panel', async () => {
    const s = await mount();
    await act(async () => s.value.setLayer('terminal', true));
    await ui.type(ui.$('[data-testid=ssh-host]'), 'h');
    await ui.type(ui.$('[data-testid=ssh-user]'), 'u');
    await ui.type(ui.$('[data-testid=ssh-password]'), 'p');
    await ui.click(ui.button('保存并使用'));
    await ui.settle();
    expect(ui.$('[data-testid=terminal-output]')).not.toBeNull();
    await act(async () => {
      s.refs.sessionIdRef.current = 'e2e-session-2';
      s.store.setState({ kexState: 'idle' });
    });
    expect(ui.$('[data-testid=terminal-output]')).toBeNull();
    expect(ui.$('[data-testid=ssh-dialog]')).not.toBeNull();
    expect(s.toasts).toEqual(['SSH 会话已结束（远程连接已重新建立），请重新连接']);
  });

  it('hands remote replies to the pending requests of the agent sheet', async () => {
    const s = await mount();
    await act(async () => {
      s.value.setLayer('agent', true);
      s.store.setState({ hasVideo: true });
    });
    await ui.click(ui.button('列目录'));
    const req = s.sent.find((m) => m.kind === 'remote-fs')!;
    await act(async () => void s.signals.dispatch({ kind: 'remote-fs', payload: { requestId: (req.payload as { requestId: string }).requestId, ok: false, error: 'denied' } }));
    await ui.settle();
    expect(ui.$('[data-testid=remote-result]')?.textContent).toBe('denied');
  });

  it('credential assist: the controls\' entry, the computer\'s replies', async () => {
    const other = await mount({ sameAccount: false });
    other.entries.call('openCredentialAssist');
    expect(other.toasts).toEqual(['仅同账号会话可用登录凭据协助']);
    expect(other.store.getState().layers.credential).toBe(false);
    ui.unmount();

    const s = await mount();
    await act(async () => s.entries.call('openCredentialAssist'));
    expect(ui.$('[data-testid=credential-phase]')?.textContent).toBe('未发起');
    // An accept the phone never asked for changes nothing.
    await act(async () => s.entries.call('onCredentialAssist', { phase: 'accept', request_id: 'pc-1', dll_installed: true }));
    expect(ui.$('[data-testid=credential-phase]')?.textContent).toBe('未发起');
    expect(ui.el.textContent).not.toContain('密码（不落盘）');
    await act(async () => s.store.setState({ chState: 'open', kexState: 'done' }));
    await ui.click(ui.button('请求登录协助'));
    const asked = s.sent.find((m) => m.kind === 'credential-assist')!.payload as { requestId: string };
    await act(async () => s.entries.call('onCredentialAssist', { phase: 'accept', request_id: asked.requestId, dll_installed: true }));
    expect(ui.$('[data-testid=credential-phase]')?.textContent).toBe('已允许');
    expect(ui.el.textContent).toContain('DLL 已装');
    expect(s.toasts).toContain('被控已允许登录协助');
  });
});

import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keyOf } from '../../shared/auth/accountKeys';
import { useAuthStore } from '../../shared/auth/authStore';
import { buildConfig } from '../../shared/lib/config';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../shared/testing/fakeBridge';
import { render, type Rendered } from '../../shared/testing/render';
import { AgentKeysPanel } from './AgentKeysPanel';
import { AGENT_KEY_VAULT, resetVaultMigration } from './agentKeyVault';

/** The signed-in account's own vault entry. */
const VAULT = keyOf(AGENT_KEY_VAULT, 'u');
import { remoteRequests } from './remoteRequests';

let bridge: FakeBridge;
let ui: Rendered;
let keys: Array<Record<string, unknown>>;
let failList: boolean;

beforeEach(() => {
  localStorage.clear();
  resetVaultMigration();
  buildConfig.apiBase = 'http://127.0.0.1:8080';
  buildConfig.agentKeyPrefix = 'zkagent_';
  useAuthStore.setState({ accessToken: 'tok', user: { id: 'u' } });
  bridge = installFakeBridge();
  keys = [{ id: 'k0', label: 'mobile', prefix: 'zkagent_k0' }];
  failList = false;
  vi.stubGlobal('confirm', () => true);
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const method = init.method ?? 'GET';
    if (method === 'GET') return failList ? new Response('{"message":"服务维护"}', { status: 503 }) : new Response(JSON.stringify({ items: keys }));
    if (method === 'POST') {
      keys.push({ id: 'k1', label: 'mobile', prefix: 'zkagent_k1' });
      return new Response(JSON.stringify({ id: 'k1', plaintext: 'zkagent_k1secret', restricted: false }));
    }
    keys = keys.map((k) => (url.endsWith('/' + k.id) ? { ...k, revokedAt: '2026-01-01' } : k));
    return new Response('{}');
  });
});
afterEach(() => {
  ui?.unmount();
  removeFakeBridge();
  vi.unstubAllGlobals();
  remoteRequests.dropAll();
});

describe('agent-key panel', () => {
  it('issues a key, keeps its text, and revokes it', async () => {
    ui = await render(<AgentKeysPanel />);
    await ui.settle();
    expect(ui.el.textContent).toContain('我的 Key（1）');
    expect(ui.el.textContent).toContain('无明文');
    await ui.click(ui.button('签发一把 Agent Key'));
    await ui.settle();
    expect(ui.$('[data-testid=agent-key-flash]')?.textContent).toBe('已签发，明文记在这台手机');
    expect(ui.$('[data-testid=agent-key-text]')?.textContent).toBe('zkagent_k1secret');
    expect(JSON.parse(bridge.store.get(VAULT)!)).toEqual({ k1: 'zkagent_k1secret' });

    bridge.handlers['clipboard.write_text'] = () => null;
    await ui.click(ui.buttons('MCP')[1]);
    expect(bridge.calls.at(-1)!.payload.text).toContain('"ZARNIK_AGENT_API_KEY": "zkagent_k1secret"');
    expect(ui.$('[data-testid=agent-key-flash]')?.textContent).toBe('已复制 MCP 片段，可贴到电脑 Cursor');

    await ui.click(ui.buttons('吊销')[1]);
    await ui.settle();
    expect(ui.el.textContent).toContain('已吊销');
    expect(JSON.parse(bridge.store.get(VAULT)!)).toEqual({});
  });

  it.each([
    ['refuses the write', () => (bridge.failSet = true)],
    ['cannot be read', () => (bridge.failGet = true)],
  ])('a newly issued key the credential store %s is not called kept on this phone', async (_n, fail) => {
    fail();
    ui = await render(<AgentKeysPanel />);
    await ui.settle();
    await ui.click(ui.button('签发一把 Agent Key'));
    await ui.settle();
    expect(ui.$('[data-testid=agent-key-flash]')?.textContent).toBe('已签发，但未能存入本机凭据库：请现在复制，离开后无法再查看');
    const rows = [...ui.el.querySelectorAll('[data-testid=agent-key-row]')].map((r) => r.textContent ?? '');
    const issued = rows.find((r) => r.includes('zkagent_k1'))!;
    expect(issued).toContain('未存入本机，离开后无法查看');
    expect(issued).not.toContain('本机可查看');
    expect(ui.$('[data-testid=agent-key-text]')?.textContent).toBe('zkagent_k1secret');
  });

  it('keeps a pasted key only when it has the key\'s prefix', async () => {
    ui = await render(<AgentKeysPanel />);
    await ui.settle();
    await ui.click(ui.button('复制'));
    expect(ui.$('[data-testid=agent-key-flash]')?.textContent).toBe('这台手机没有明文，请重新签发或粘贴记住');
    await ui.click(ui.button('显示'));
    const field = ui.$('input[placeholder="从电脑/官网粘贴 zkagent_k0…"]');
    await ui.type(field, 'zkagent_other');
    await ui.click(ui.button('记住'));
    expect(ui.$('[data-testid=agent-key-flash]')?.textContent).toBe('请粘贴 zkagent_k0 开头的 Key');
    expect(bridge.store.has(VAULT)).toBe(false);
    await ui.type(field, ' zkagent_k0rest ');
    await ui.click(ui.button('记住'));
    await ui.settle();
    expect(ui.$('[data-testid=agent-key-flash]')?.textContent).toBe('已记住到本机');
    expect(ui.$('[data-testid=agent-key-text]')?.textContent).toBe('zkagent_k0rest');
  });

  it.each([
    ['refuses the write', () => (bridge.failSet = true)],
    ['cannot be read', () => (bridge.failGet = true)],
  ])('a pasted key the credential store %s shows as an error, not as kept', async (_n, fail) => {
    ui = await render(<AgentKeysPanel />);
    await ui.settle();
    await ui.click(ui.button('显示'));
    await ui.type(ui.$('input[placeholder="从电脑/官网粘贴 zkagent_k0…"]'), 'zkagent_k0rest');
    fail();
    await ui.click(ui.button('记住'));
    await ui.settle();
    expect(ui.$('[data-testid=agent-key-flash]')).toBeNull();
    expect(ui.$('[role=alert]')?.textContent).toMatch(/^记住失败：/);
    expect(ui.$('[data-testid=agent-key-text]')).toBeNull();
  });

  it('loads its list when its effects run twice (strict mode)', async () => {
    ui = await render(
      <StrictMode>
        <AgentKeysPanel />
      </StrictMode>,
    );
    await ui.settle();
    expect(ui.el.textContent).toContain('我的 Key（1）');
  });

  it('shows the service\'s text when the list fails', async () => {
    failList = true;
    ui = await render(<AgentKeysPanel />);
    await ui.settle();
    expect(ui.$('[role=alert]')?.textContent).toBe('服务维护');
  });

  it('lists a remote folder through the session', async () => {
    const sent: Array<{ kind: string; payload: Record<string, unknown> }> = [];
    ui = await render(<AgentKeysPanel session={{ ready: true, send: (m) => void sent.push(m as never) }} onClose={() => {}} />);
    await ui.settle();
    expect(ui.el.textContent).toContain('AI Coding');
    await ui.click(ui.button('列目录'));
    expect(ui.button('列目录')!.disabled).toBe(true);
    expect(sent[0]).toMatchObject({ kind: 'remote-fs', payload: { op: 'list', path: 'roots' } });
    remoteRequests.handle({ kind: 'remote-fs', payload: { requestId: sent[0].payload.requestId, ok: true, data: { entries: ['/'] } } });
    await ui.settle();
    expect(ui.$('[data-testid=remote-result]')?.textContent).toContain('"entries"');
    expect(ui.button('执行')!.disabled).toBe(true);
  });
});

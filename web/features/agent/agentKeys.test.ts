// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { keyOf } from '../../shared/auth/accountKeys';
import { useAuthStore } from '../../shared/auth/authStore';
import { buildConfig } from '../../shared/lib/config';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../shared/testing/fakeBridge';
import { AGENT_KEY_VAULT, readAgentKeyVault, rememberAgentKey, forgetAgentKey, resetVaultMigration } from './agentKeyVault';

/** The signed-in account's own vault entry. */
const VAULT = keyOf(AGENT_KEY_VAULT, 'u');
import { issueAgentKey, listAgentKeys, revokeAgentKey } from './agentKeysApi';
import { buildMcpSnippet, copyText, isDesktopOs, keyStatusLine } from './agentKeyText';

let bridge: FakeBridge;
const K1 = 'zkagent_one';
const vault = () => JSON.parse(bridge.store.get(VAULT) ?? 'null');

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ accessToken: 'tok', user: { id: 'u' } });
  buildConfig.agentKeyPrefix = 'zkagent_';
  bridge = installFakeBridge();
  resetVaultMigration();
});
afterEach(() => {
  removeFakeBridge();
  vi.unstubAllGlobals();
});

describe('agent-key vault', () => {
  it('keeps only texts with the service prefix, in the credential store', async () => {
    expect(await rememberAgentKey('a', 'sk-other')).toBe(false);
    expect(await rememberAgentKey('a', K1)).toBe(true);
    expect(vault()).toEqual({ a: K1 });
    expect(localStorage.getItem(VAULT)).toBeNull();
    await forgetAgentKey('a');
    expect(await readAgentKeyVault()).toEqual({});
  });

  it('moves what an older version left in local storage on the first read', async () => {
    bridge.store.set(VAULT, JSON.stringify({ a: 'zkagent_store' }));
    localStorage.setItem(VAULT, JSON.stringify({ a: 'zkagent_local', b: 'zkagent_b', c: 5 }));
    expect(await readAgentKeyVault()).toEqual({ a: 'zkagent_store', b: 'zkagent_b' });
    expect(vault()).toEqual({ a: 'zkagent_store', b: 'zkagent_b' });
    expect(localStorage.getItem(VAULT)).toBeNull();
  });

  it('keeps the local copy while the store refuses it, and never writes over an unreadable entry', async () => {
    localStorage.setItem(VAULT, JSON.stringify({ b: 'zkagent_b' }));
    bridge.failSet = true;
    expect(await readAgentKeyVault()).toEqual({ b: 'zkagent_b' });
    expect(localStorage.getItem(VAULT)).not.toBeNull();

    bridge.failSet = false;
    bridge.failGet = true;
    bridge.store.set(VAULT, JSON.stringify({ x: 'zkagent_x' }));
    expect(await readAgentKeyVault()).toEqual({ b: 'zkagent_b' });
    await expect(rememberAgentKey('c', 'zkagent_c')).rejects.toThrow();
    await forgetAgentKey('x');
    expect(vault()).toEqual({ x: 'zkagent_x' });
    expect(localStorage.getItem(VAULT)).not.toBeNull();

    bridge.failGet = false;
    expect(await readAgentKeyVault()).toEqual({ x: 'zkagent_x', b: 'zkagent_b' });
    expect(localStorage.getItem(VAULT)).toBeNull();
  });

  it('an entry that is not a JSON object counts as unreadable', async () => {
    bridge.store.set(VAULT, '["zkagent_x"]');
    await expect(rememberAgentKey('c', 'zkagent_c')).rejects.toThrow();
    expect(bridge.store.get(VAULT)).toBe('["zkagent_x"]');
  });
});

describe('agent-key service calls', () => {
  let requests: Array<{ method: string; path: string; body: unknown }>;
  let answers: Record<string, unknown>;
  beforeEach(() => {
    buildConfig.apiBase = 'http://127.0.0.1:8080';
    useAuthStore.setState({ accessToken: 'tok', user: { id: 'u' } });
    requests = [];
    answers = {};
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const path = url.replace('http://127.0.0.1:8080', '');
      const method = init.method ?? 'GET';
      requests.push({ method, path, body: init.body ? JSON.parse(String(init.body)) : undefined });
      const a = answers[`${method} ${path}`];
      return a instanceof Response ? a : new Response(JSON.stringify(a ?? {}));
    });
  });

  it('issue posts label and days and keeps the text at once', async () => {
    answers['POST /api/agent-keys'] = { id: 'k1', plaintext: K1, restricted: true };
    expect(await issueAgentKey()).toEqual({ id: 'k1', plaintext: K1, restricted: true, stored: true });
    expect(requests[0].body).toEqual({ label: 'mobile', days: 90 });
    expect(vault()).toEqual({ k1: K1 });
  });

  it('issue reports a text the store did not take', async () => {
    answers['POST /api/agent-keys'] = { id: 'k1', plaintext: K1 };
    bridge.failSet = true;
    expect(await issueAgentKey()).toMatchObject({ id: 'k1', plaintext: K1, stored: false });
  });

  it('list reads items and skips records without an id', async () => {
    answers['GET /api/agent-keys'] = { items: [{ id: 'k', label: 'mobile', prefix: 'zkagent_ab', expiresAt: '2030-01-01T00:00:00Z' }, { label: 'x' }, null] };
    expect(await listAgentKeys()).toEqual([{ id: 'k', label: 'mobile', prefix: 'zkagent_ab', revokedAt: null, expiresAt: '2030-01-01T00:00:00Z' }]);
    answers['GET /api/agent-keys'] = {};
    expect(await listAgentKeys()).toEqual([]);
  });

  it('revoke encodes the id and forgets the text; a refused revoke keeps it', async () => {
    await rememberAgentKey('a/b', K1);
    answers['DELETE /api/agent-keys/a%2Fb'] = new Response('{"error":{"message":"nope"}}', { status: 403 });
    await expect(revokeAgentKey('a/b')).rejects.toMatchObject({ status: 403 });
    expect(vault()).toEqual({ 'a/b': K1 });
    answers['DELETE /api/agent-keys/a%2Fb'] = { ok: true };
    await revokeAgentKey('a/b');
    expect(vault()).toEqual({});
  });
});

describe('agent-key texts', () => {
  it('builds the MCP snippet', () => {
    expect(buildMcpSnippet(K1)).toBe(
      '{\n  "mcpServers": {\n    "dravik": {\n      "command": "dravik",\n      "args": [\n        "--agent-mcp"\n      ],\n      "env": {\n        "ZARNIK_AGENT_API_KEY": "zkagent_one"\n      }\n    }\n  }\n}',
    );
  });

  it.each([
    ['Windows 11', true],
    ['macOS 14', true],
    ['Darwin', true],
    ['Ubuntu Linux', true],
    ['iOS', false],
    ['Android', false],
    ['linux; android 14', false],
    ['', false],
  ])('isDesktopOs(%s) is %s', (os, yes) => expect(isDesktopOs(os)).toBe(yes));

  it('copies through the plugin, else the web view', async () => {
    bridge.handlers['clipboard.write_text'] = () => null;
    expect(await copyText('t')).toBe(true);
    expect(bridge.calls.at(-1)).toEqual({ cmd: 'clipboard.write_text', payload: { text: 't' } });
    delete bridge.handlers['clipboard.write_text'];
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    expect(await copyText('u')).toBe(true);
    expect(writeText).toHaveBeenCalledWith('u');
    vi.stubGlobal('navigator', {});
    expect(await copyText('v')).toBe(false);
  });

  it('describes a row', () => {
    const item = { id: 'k', label: 'mobile', prefix: 'p' };
    expect(keyStatusLine({ ...item, revokedAt: '2026-01-01' }, 'kept')).toBe('已吊销');
    expect(keyStatusLine(item, 'kept')).toBe('本机可查看');
    expect(keyStatusLine(item, 'unsaved')).toBe('未存入本机，离开后无法查看');
    expect(keyStatusLine({ ...item, expiresAt: 'garbage' }, null)).toBe('无明文');
    expect(keyStatusLine({ ...item, expiresAt: '2030-05-06T00:00:00Z' }, null)).toMatch(/^无明文 · \S+/);
  });
});

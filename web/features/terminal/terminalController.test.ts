// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../../shared/base64';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../shared/testing/fakeBridge';
import { keyOf } from '../../shared/auth/accountKeys';
import { KNOWN_HOSTS_KEY, knownHostKey, lookupKnownHost, MAX_KNOWN_HOSTS, parseHostFingerprint, rememberKnownHost } from './knownHosts';
import type { SshHostConfig } from './sshHosts';
import { appendBounded, FINGERPRINT_IN_DOUBT, KNOWN_HOSTS_FULL, LINK_STARTED_OVER, TERMINAL_BUFFER_LIMIT, TerminalController } from './terminalController';

let bridge: FakeBridge;
let sent: Uint8Array[];
let open: boolean;
let toasts: string[];
let sessionId: string | null;

const frame = (text: string) => bytesToBase64(new TextEncoder().encode(text));
const sentText = () => sent.map((b) => new TextDecoder().decode(b));

function controller() {
  return new TerminalController({
    getPeer: () => ({ send: (d) => (open ? (sent.push(d), true) : false) }),
    getSessionId: () => sessionId,
    showToast: (t) => toasts.push(t),
  });
}

const host: SshHostConfig = { id: '1', name: 'n', host: 'Server.LAN', port: 2222, username: 'root', authType: 'password', password: 'pw', createdAt: 1, updatedAt: 1 };

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  sent = [];
  open = true;
  toasts = [];
  sessionId = 'sess';
  bridge.handlers['terminal_ssh_connect'] = () => ({ sshSessionId: 'sess', connectWireB64: frame('SSHC') });
  bridge.handlers['terminal_ssh_command'] = (p) => frame('SSHD ' + (p.args as { cmd: string }).cmd);
  bridge.handlers['terminal_ssh_disconnect'] = () => frame('SSHE');
});
afterEach(removeFakeBridge);

describe('host fingerprints', () => {
  it('are keyed by the trimmed, lower-cased host and the port', () => {
    rememberKnownHost(' Server.LAN ', 2222, 'SHA256:abc');
    expect(knownHostKey('Server.LAN', 2222)).toBe('server.lan:2222');
    expect(JSON.parse(localStorage.getItem(keyOf(KNOWN_HOSTS_KEY, 'anon'))!)).toEqual({ 'server.lan:2222': 'SHA256:abc' });
    expect(lookupKnownHost('SERVER.lan', 2222)).toBe('SHA256:abc');
    expect(lookupKnownHost('server.lan', 22)).toBeUndefined();
  });

  it.each([
    ['主机指纹  SHA256:abc+/=_- ok', 'SHA256:abc+/=_-'],
    ['主机指纹\tsha256:XyZ09\n', 'sha256:XyZ09'],
    ['主机指纹 SHA256:first 主机指纹 SHA256:second', 'SHA256:first'],
    ['主机指纹SHA256:nospace', undefined],
    ['主机指纹 MD5:aa', undefined],
  ])('%j announces %s', (text, fp) => expect(parseHostFingerprint(text)).toBe(fp));

  it('a full store takes no new host and drops no pin; a known host may still be written', () => {
    for (let i = 0; i < MAX_KNOWN_HOSTS; i++) expect(rememberKnownHost(`h${i}`, 22, `SHA256:${i}`)).toBe(true);
    expect(rememberKnownHost('new', 22, 'SHA256:new')).toBe(false);
    expect(lookupKnownHost('new', 22)).toBeUndefined();
    expect(lookupKnownHost('h0', 22)).toBe('SHA256:0');
    expect(rememberKnownHost('h0', 22, 'SHA256:again')).toBe(true);
    expect(Object.keys(JSON.parse(localStorage.getItem(keyOf(KNOWN_HOSTS_KEY, 'anon'))!))).toHaveLength(MAX_KNOWN_HOSTS);
  });
});

describe('terminal', () => {
  const connectArgs = () => bridge.calls.find((c) => c.cmd === 'terminal_ssh_connect')!.payload.args;

  it('connects without a fingerprint, learns the first one announced and never replaces it', async () => {
    const t = controller();
    await t.connect(host);
    expect(connectArgs()).toEqual({ sessionId: 'sess', host: 'Server.LAN', port: 2222, username: 'root', authType: 'password', password: 'pw' });
    expect(sentText()).toEqual(['SSHC']);
    expect(t.getState()).toMatchObject({ connected: true, busy: false });
    expect(t.getState().output).toBe('[本地] 正在连接 root@Server.LAN:2222 …\n[本地] 首次连接将记录主机指纹（TOFU）\n');

    t.appendOutput('[ssh] 已连接 root@Server.LAN:2222\r\n主机指纹  SHA256:abc+/=_-\n');
    expect(lookupKnownHost('server.lan', 2222)).toBe('SHA256:abc+/=_-');
    t.appendOutput('主机指纹 SHA256:forged\n');
    expect(lookupKnownHost('server.lan', 2222)).toBe('SHA256:abc+/=_-');
    expect(t.getState().output).toContain('SHA256:forged');
  });

  it.each([
    ['after a progress line of the agent', async (t: TerminalController) => t.appendOutput('[ssh] 正在连接…\r\n')],
    ['after a command typed meanwhile', async (t: TerminalController) => t.sendCommand('pwd')],
  ])('learns from the first announcement of the connect, also %s', async (_n, between) => {
    const t = controller();
    await t.connect(host);
    await between(t);
    t.appendOutput('[ssh] 已连接\r\n主机指纹 SHA256:second-frame\n');
    expect(lookupKnownHost('server.lan', 2222)).toBe('SHA256:second-frame');
    // the window closed with it: a later announcement teaches nothing, to this target or another
    localStorage.clear();
    t.appendOutput('主机指纹 SHA256:forged\n');
    expect(lookupKnownHost('server.lan', 2222)).toBeUndefined();
  });

  it.each([
    ['a disconnect', async (t: TerminalController) => t.disconnect()],
    ['the next connect, to a pinned host', async (t: TerminalController) => t.connect({ ...host, host: 'other', hostFingerprint: 'SHA256:pin' })],
  ])('learns nothing after %s', async (_n, between) => {
    const t = controller();
    await t.connect(host);
    await between(t);
    t.appendOutput('主机指纹 SHA256:forged\n');
    expect(lookupKnownHost('server.lan', 2222)).toBeUndefined();
    expect(lookupKnownHost('other', 2222)).toBeUndefined();
  });

  describe('an announcement that may be an earlier connect\'s', () => {
    const other: SshHostConfig = { ...host, id: '2', host: 'other.lan', port: 22 };
    const announce = (t: TerminalController, fp: string) => t.appendOutput(`[ssh] 已连接\r\n主机指纹  ${fp}\r\n`);

    it('teaches another host nothing, and says so; once every earlier one came, the host learns', async () => {
      const t = controller();
      await t.connect(host);
      await t.disconnect();
      await t.connect(other);
      expect(t.getState().output).toContain(`${FINGERPRINT_IN_DOUBT}\n`);
      // the first host's announcement, late, then the second's
      announce(t, 'SHA256:of-server');
      announce(t, 'SHA256:of-other');
      expect(lookupKnownHost('other.lan', 22)).toBeUndefined();
      expect(lookupKnownHost('server.lan', 2222)).toBeUndefined();
      await t.disconnect();
      await t.connect(other);
      expect(t.getState().output.endsWith('[本地] 首次连接将记录主机指纹（TOFU）\n')).toBe(true);
      announce(t, 'SHA256:of-other');
      expect(lookupKnownHost('other.lan', 22)).toBe('SHA256:of-other');
    });

    it.each([
      ['is the same host\'s', async (t: TerminalController) => t.connect(host), 'SHA256:of-server'],
      ['comes in another end-to-end session', async (t: TerminalController) => ((sessionId = 'sess-2'), t.followLink(), t.connect(host)), 'SHA256:of-server'],
    ])('teaches the host when it %s', async (_n, next, fp) => {
      const t = controller();
      await t.connect(host);
      await t.disconnect();
      await next(t);
      announce(t, fp);
      expect(lookupKnownHost('server.lan', 2222)).toBe(fp);
    });

    it('a pinned connect to another host owes its announcement too', async () => {
      const t = controller();
      await t.connect({ ...other, hostFingerprint: 'SHA256:pin' });
      await t.disconnect();
      await t.connect(host);
      announce(t, 'SHA256:pin');
      expect(lookupKnownHost('server.lan', 2222)).toBeUndefined();
    });
  });

  it('a full fingerprint store refuses to learn with a message and keeps every pin', async () => {
    for (let i = 0; i < MAX_KNOWN_HOSTS; i++) rememberKnownHost(`h${i}`, 22, `SHA256:${i}`);
    const before = localStorage.getItem(keyOf(KNOWN_HOSTS_KEY, 'anon'));
    const t = controller();
    await t.connect(host);
    t.appendOutput('主机指纹 SHA256:abc\n');
    expect(localStorage.getItem(keyOf(KNOWN_HOSTS_KEY, 'anon'))).toBe(before);
    expect(toasts).toEqual([KNOWN_HOSTS_FULL]);
    expect(t.getState().output).toMatch(/主机指纹 SHA256:abc\n\[本地\] 主机指纹记录已满（256 台），未记录本主机指纹；.*\n$/);
  });

  it('pins a learned fingerprint on the next connect; the host\'s own one wins', async () => {
    rememberKnownHost('server.lan', 2222, 'SHA256:learned');
    const t = controller();
    await t.connect({ ...host, authType: 'key', password: undefined, privateKey: 'KEY' });
    expect(connectArgs()).toEqual({ sessionId: 'sess', host: 'Server.LAN', port: 2222, username: 'root', authType: 'key', privateKey: 'KEY', hostFingerprint: 'SHA256:learned' });
    expect(t.getState().output).toContain('[本地] 校验主机指纹 SHA256:learned\n');

    bridge.calls.length = 0;
    await t.connect({ ...host, hostFingerprint: ' SHA256:own ' });
    expect(connectArgs()).toMatchObject({ hostFingerprint: 'SHA256:own' });
  });

  it('learns nothing from its own echo of a pin the user typed', async () => {
    const t = controller();
    await t.connect({ ...host, hostFingerprint: 'SHA256:typo' });
    expect(t.getState().output).toContain('[本地] 校验主机指纹 SHA256:typo');
    expect(lookupKnownHost('server.lan', 2222)).toBeUndefined();
  });

  it.each([
    ['no session id', () => (sessionId = null), '会话未就绪，无法连接 SSH'],
    ['a closed channel', () => (open = false), 'SSH 连接失败: 远程通道未连接'],
    ['a refused connect', () => { bridge.handlers['terminal_ssh_connect'] = () => Promise.reject('kex not yet derived (call e2e_kex_derive first)'); }, 'SSH 连接失败: kex not yet derived (call e2e_kex_derive first)'],
  ])('reports %s and stays disconnected', async (_, arrange, toast) => {
    arrange();
    const t = controller();
    await t.connect(host);
    expect(toasts).toEqual([toast]);
    expect(t.getState()).toMatchObject({ connected: false, busy: false, output: '' });
  });

  it('is busy while the connect call runs, and takes no second connect meanwhile', async () => {
    const pending: Array<() => void> = [];
    bridge.handlers['terminal_ssh_connect'] = () => new Promise((r) => pending.push(() => r({ connectWireB64: frame('SSHC') })));
    const t = controller();
    const done = t.connect(host);
    await Promise.resolve();
    expect(t.getState().busy).toBe(true);
    // A second tap while the first connect runs sends no second connect frame.
    const again = t.connect(host);
    await Promise.resolve();
    for (const release of pending) release();
    await Promise.all([done, again]);
    expect(t.getState().busy).toBe(false);
    expect(bridge.calls.filter((c) => c.cmd === 'terminal_ssh_connect')).toHaveLength(1);
    expect(sentText()).toEqual(['SSHC']);
  });

  it('sends commands as typed, echoes them, and reports failures', async () => {
    const t = controller();
    await t.sendCommand('ls -la ');
    expect(bridge.calls.at(-1)!.payload).toEqual({ args: { sessionId: 'sess', cmd: 'ls -la ' } });
    expect(sentText()).toEqual(['SSHD ls -la ']);
    expect(t.getState().output).toBe('$ ls -la \n');

    bridge.handlers['terminal_ssh_command'] = () => Promise.reject('crypto: SSH session not connected');
    await t.sendCommand('pwd');
    expect(toasts).toEqual(['命令发送失败: crypto: SSH session not connected']);
    expect(t.getState().output).toBe('$ ls -la \n');

    sessionId = null;
    const calls = bridge.calls.length;
    await t.sendCommand('pwd');
    expect(bridge.calls.length).toBe(calls);
  });

  it('disconnects even when the frame cannot be sent', async () => {
    const t = controller();
    await t.connect(host);
    open = false;
    await t.disconnect();
    expect(toasts).toEqual([]);
    expect(t.getState().connected).toBe(false);
    expect(t.getState().output.endsWith('\n[本地] 已断开 SSH 会话\n')).toBe(true);
  });

  it('ends with the end-to-end session it connected in, once, and connects again in the new one', async () => {
    const t = controller();
    t.followLink();
    await t.connect(host);
    t.followLink();
    expect(t.getState().connected).toBe(true);
    sessionId = 'sess-2';
    t.followLink();
    t.followLink();
    expect(t.getState().connected).toBe(false);
    expect(t.getState().output.endsWith(`\n[本地] ${LINK_STARTED_OVER}\n`)).toBe(true);
    expect(toasts).toEqual([LINK_STARTED_OVER]);
    await t.connect(host);
    expect(bridge.calls.at(-1)!.payload).toMatchObject({ args: { sessionId: 'sess-2' } });
    t.followLink();
    expect(t.getState().connected).toBe(true);
  });

  it('bounds the buffer, keeping the newest text', () => {
    const full = 'a'.repeat(TERMINAL_BUFFER_LIMIT);
    const next = appendBounded(full, 'b'.repeat(1_000));
    expect(next.length).toBe(TERMINAL_BUFFER_LIMIT);
    expect(next.endsWith('b'.repeat(1_000))).toBe(true);
    expect(next.startsWith('a')).toBe(true);
    const t = controller();
    t.appendOutput('x'.repeat(TERMINAL_BUFFER_LIMIT * 2));
    expect(t.getState().output.length).toBe(TERMINAL_BUFFER_LIMIT);
    t.clear();
    expect(t.getState().output).toBe('');
  });
});

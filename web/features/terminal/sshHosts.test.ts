// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { keyOf } from '../../shared/auth/accountKeys';
import { useAuthStore } from '../../shared/auth/authStore';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../shared/testing/fakeBridge';
import { candidateFromForm, EMPTY_SSH_FORM } from './sshForm';
import {
  addSshHost,
  deleteSshHost,
  loadSshHosts,
  MAX_SSH_HOSTS,
  resetSecretsMigration,
  SSH_CONFIGS_KEY,
  SSH_SECRETS_ENTRY,
  validateSshHost,
  type SshHostCandidate,
} from './sshHosts';

// The signed-in account's own entries.
const CONFIGS = keyOf(SSH_CONFIGS_KEY, 'u1');
const SECRETS = keyOf(SSH_SECRETS_ENTRY, 'u1');

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ accessToken: 'tok', user: { id: 'u1' } });
  bridge = installFakeBridge();
  resetSecretsMigration();
});
afterEach(removeFakeBridge);

const configs = () => JSON.parse(localStorage.getItem(CONFIGS) ?? 'null');
const secrets = () => JSON.parse(bridge.store.get(SECRETS) ?? 'null');
const pw: SshHostCandidate = { name: 'box', host: ' Server.LAN ', port: 2222, username: ' root ', authType: 'password', password: ' s3cret ' };

describe('validateSshHost', () => {
  const ok: SshHostCandidate = { host: 'h', port: 22, username: 'u', authType: 'password', password: 'p' };
  it.each([
    [{ host: '  ' }, '主机地址不能为空'],
    [{ port: undefined }, '端口不能为空'],
    [{ port: 0 }, '端口必须是 1-65535 的整数'],
    [{ port: 65536 }, '端口必须是 1-65535 的整数'],
    [{ port: 2.5 }, '端口必须是 1-65535 的整数'],
    [{ port: '' }, '端口必须是 1-65535 的整数'],
    [{ username: ' ' }, '用户名不能为空'],
    [{ authType: 'Password' }, '认证方式必须是 password 或 key'],
    [{ password: '' }, '密码不能为空'],
    [{ password: '  ' }, null],
    [{ authType: 'key', privateKey: '' }, '私钥不能为空'],
    [{ authType: 'key', privateKey: ' \n' }, '私钥不能为空'],
    [{ port: 65535 }, null],
    [{ authType: 'key', password: undefined, privateKey: 'KEY' }, null],
  ] as Array<[Partial<SshHostCandidate>, string | null]>)('%j gives %s', (patch, message) => {
    expect(validateSshHost({ ...ok, ...patch })).toBe(message);
  });

  it('an empty port field fails as a number out of range; an empty name becomes host:port', () => {
    const c = candidateFromForm({ ...EMPTY_SSH_FORM, host: '10.0.0.5', username: 'u', password: 'p', port: '' });
    expect(validateSshHost(c)).toBe('端口必须是 1-65535 的整数');
    expect(candidateFromForm({ ...EMPTY_SSH_FORM, host: ' 10.0.0.5 ', username: 'u', password: 'p' }).name).toBe('10.0.0.5:22');
  });
});

describe('saved hosts', () => {
  it('keeps the secret in the credential store and the rest in local storage', async () => {
    const saved = await addSshHost(pw, 1_000);
    expect(saved).toMatchObject({ name: 'box', host: 'Server.LAN', port: 2222, username: 'root', password: ' s3cret ', createdAt: 1_000, updatedAt: 1_000 });
    expect(saved.id).toMatch(/^1000[0-9a-z]{6}$/);
    expect(JSON.stringify(configs())).not.toContain('s3cret');
    expect(secrets()).toEqual({ [saved.id]: { password: ' s3cret ' } });
    expect(localStorage.getItem(SECRETS)).toBeNull();

    const key = await addSshHost({ host: 'k', port: 22, username: 'u', authType: 'key', privateKey: ' KEY\n', password: 'stray' }, 2_000);
    expect(secrets()[key.id]).toEqual({ privateKey: ' KEY\n' });
    const list = await loadSshHosts();
    expect(list.map((h) => h.id)).toEqual([key.id, saved.id]);
    expect(list[0]).not.toHaveProperty('password');

    expect(await deleteSshHost(saved.id)).toBe(true);
    expect(secrets()).not.toHaveProperty(saved.id);
    expect(configs().map((r: { id: string }) => r.id)).toEqual([key.id]);
    const writes = bridge.calls.length;
    expect(await deleteSshHost('nope')).toBe(false);
    expect(bridge.calls.length).toBe(writes);
  });

  it('saves nothing when the credential store refuses the secret', async () => {
    bridge.failSet = true;
    await expect(addSshHost(pw)).rejects.toThrow('secure store write failed');
    expect(configs()).toBeNull();
    bridge.failSet = false;
    bridge.failGet = true;
    await expect(addSshHost(pw)).rejects.toThrow('未能存入凭据库');
    expect(configs()).toBeNull();
  });

  it('never writes over a credential-store entry it could not read', async () => {
    const a = await addSshHost(pw);
    bridge.failGet = true;
    expect(await loadSshHosts()).toEqual([]);
    expect(await deleteSshHost(a.id)).toBe(true);
    bridge.failGet = false;
    expect(secrets()).toHaveProperty(a.id);
  });

  it.each([
    ['saving another host', async () => void (await addSshHost({ ...pw, password: 'other' }))],
    ['deleting another host', async (keep: string) => void (await deleteSshHost(keep))],
  ])("removes a deleted host's secret left behind by an unreadable store at the next write (%s)", async (_n, write) => {
    const gone = await addSshHost(pw, 1);
    const kept = await addSshHost({ ...pw, password: 'kept' }, 2);
    const other = await addSshHost({ ...pw, password: 'third' }, 3);
    bridge.failGet = true;
    expect(await deleteSshHost(gone.id)).toBe(true);
    bridge.failGet = false;
    await write(other.id);
    expect(secrets()).not.toHaveProperty(gone.id);
    expect(secrets()[kept.id]).toEqual({ password: 'kept' });
    expect((await loadSshHosts()).map((h) => h.id)).toContain(kept.id);
  });

  it('keeps an OpenSSH key with its final line feed, and a password of blanks, as typed', async () => {
    const pem = '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n';
    const key = await addSshHost(candidateFromForm({ ...EMPTY_SSH_FORM, host: 'k', username: 'u', authType: 'key', privateKey: pem }));
    const blanks = await addSshHost(candidateFromForm({ ...EMPTY_SSH_FORM, host: 'p', username: 'u', password: '   ' }));
    const list = await loadSshHosts();
    expect(list.find((h) => h.id === key.id)?.privateKey).toBe(pem);
    expect(list.find((h) => h.id === blanks.id)?.password).toBe('   ');
  });

  it('bounds the list by the hosts it shows, not by records it leaves out', async () => {
    const hidden = Array.from({ length: MAX_SSH_HOSTS }, (_, i) => ({ id: `h${i}`, name: 'n', host: 'h', port: 22, username: 'u', authType: 'password' }));
    localStorage.setItem(CONFIGS, JSON.stringify(hidden));
    expect(await loadSshHosts()).toEqual([]);
    const first = await addSshHost(pw);
    expect((await loadSshHosts()).map((h) => h.id)).toEqual([first.id]);
    for (let i = 1; i < MAX_SSH_HOSTS; i++) await addSshHost(pw, i);
    expect(await loadSshHosts()).toHaveLength(MAX_SSH_HOSTS);
    await expect(addSshHost(pw)).rejects.toThrow(`最多保存 ${MAX_SSH_HOSTS} 个连接`);
    expect(await deleteSshHost(first.id)).toBe(true);
    await expect(addSshHost(pw)).resolves.toMatchObject({ name: 'box' });
  });

  it('loads by the keeping rules', async () => {
    const base = { name: 'n', host: 'h', username: 'u', authType: 'password', createdAt: 5 };
    localStorage.setItem(
      CONFIGS,
      JSON.stringify([
        { ...base, id: 'text-port', port: '22', updatedAt: 9, hostFingerprint: '  ' },
        { ...base, id: 'zero', port: 0 },
        { ...base, id: 'empty-host', host: ' ', port: 22 },
        { ...base, id: 'auth', authType: 'telnet', port: 22 },
        { ...base, id: 'no-secret', port: 22 },
        { ...base, id: 'key-only-password', authType: 'key', port: 22 },
        { ...base, id: 7, port: 22 },
        { ...base, id: 'no-times', port: 22, createdAt: 'x', hostFingerprint: ' SHA256:x ' },
        'junk',
      ]),
    );
    const s = { password: ' p ' };
    bridge.store.set(SECRETS, JSON.stringify({ 'text-port': s, zero: s, 'empty-host': s, auth: s, 'key-only-password': s, 'no-times': s, 7: s }));
    const list = await loadSshHosts(100);
    expect(list).toEqual([
      { ...base, id: 'no-times', port: 22, password: ' p ', createdAt: 100, updatedAt: 100, hostFingerprint: 'SHA256:x' },
      { ...base, id: 'text-port', port: 22, password: ' p ', updatedAt: 9 },
    ]);
  });

  it('moves secrets an older version left in local storage, and keeps them until the store takes them', async () => {
    const old = { id: 'old', name: 'n', host: 'h', port: 22, username: 'u', authType: 'password', password: 'legacy', createdAt: 1, updatedAt: 1 };
    localStorage.setItem(CONFIGS, JSON.stringify([old]));
    bridge.failSet = true;
    expect((await loadSshHosts())[0].password).toBe('legacy');
    expect(configs()[0].password).toBe('legacy');

    bridge.failSet = false;
    expect((await loadSshHosts())[0].password).toBe('legacy');
    expect(configs()[0]).not.toHaveProperty('password');
    expect(secrets()).toEqual({ old: { password: 'legacy' } });
    expect((await loadSshHosts())[0].password).toBe('legacy');
  });

  it('moves a secrets object an older version kept in local storage into the credential store', async () => {
    const rec = (id: string) => ({ id, name: 'n', host: 'h', port: 22, username: 'u', authType: 'password', createdAt: 1, updatedAt: 1 });
    localStorage.setItem(CONFIGS, JSON.stringify([rec('a'), rec('b')]));
    localStorage.setItem(SECRETS, JSON.stringify({ a: { password: 'local-a' }, b: { password: 'local-b' }, junk: 5 }));
    bridge.store.set(SECRETS, JSON.stringify({ a: { password: 'store-a' } }));

    // The store refuses the write: the hosts still load and the local copy stays.
    bridge.failSet = true;
    expect((await loadSshHosts()).map((h) => h.password).sort()).toEqual(['local-b', 'store-a']);
    expect(localStorage.getItem(SECRETS)).not.toBeNull();

    bridge.failSet = false;
    expect((await loadSshHosts()).map((h) => h.password).sort()).toEqual(['local-b', 'store-a']);
    expect(secrets()).toEqual({ a: { password: 'store-a' }, b: { password: 'local-b' } });
    expect(localStorage.getItem(SECRETS)).toBeNull();
    expect((await loadSshHosts()).length).toBe(2);
  });

  it('a secret already in the store wins over a stale local copy', async () => {
    localStorage.setItem(CONFIGS, JSON.stringify([{ id: 'a', name: 'n', host: 'h', port: 22, username: 'u', authType: 'password', password: 'stale' }]));
    bridge.store.set(SECRETS, JSON.stringify({ a: { password: 'current' } }));
    expect((await loadSshHosts())[0].password).toBe('current');
    expect(configs()[0]).not.toHaveProperty('password');
  });

  it('interleaved saves keep every secret', async () => {
    const all = await Promise.all(Array.from({ length: 5 }, (_, i) => addSshHost({ ...pw, password: `p${i}` }, i)));
    expect(Object.keys(secrets()).sort()).toEqual(all.map((h) => h.id).sort());
    expect((await loadSshHosts()).length).toBe(5);
  });
});

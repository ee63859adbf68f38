import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { keyOf } from '../../shared/auth/accountKeys';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../shared/testing/fakeBridge';
import { render, type Rendered } from '../../shared/testing/render';
import { rememberKnownHost } from './knownHosts';
import { SshConnectDialog } from './SshConnectDialog';
import { addSshHost, SSH_SECRETS_ENTRY, type SshHostConfig } from './sshHosts';

let bridge: FakeBridge;
let ui: Rendered;
let connected: SshHostConfig[];

async function open() {
  ui = await render(<SshConnectDialog onConnect={(h) => connected.push(h)} onClose={() => {}} />);
  await ui.settle();
}

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  connected = [];
});
afterEach(() => {
  ui?.unmount();
  removeFakeBridge();
});

describe('SSH connect dialog', () => {
  it('shows the first failing rule, and saves and connects a valid host', async () => {
    await open();
    await ui.type(ui.$('[data-testid=ssh-host]'), ' 10.0.0.5 ');
    await ui.type(ui.$('[data-testid=ssh-port]'), '');
    await ui.click(ui.button('保存并使用'));
    expect(ui.$('[data-testid=ssh-error]')?.textContent).toBe('端口必须是 1-65535 的整数');
    await ui.type(ui.$('[data-testid=ssh-port]'), '22');
    expect(ui.$('[data-testid=ssh-error]')).toBeNull();

    rememberKnownHost('10.0.0.5', 22, 'SHA256:known');
    await ui.type(ui.$('[data-testid=ssh-user]'), 'root');
    await ui.type(ui.$('[data-testid=ssh-password]'), 'pw');
    await ui.click(ui.button('保存并使用'));
    await ui.settle();
    expect(connected).toHaveLength(1);
    expect(connected[0]).toMatchObject({ name: '10.0.0.5:22', host: '10.0.0.5', username: 'root', password: 'pw', hostFingerprint: 'SHA256:known' });
    expect(JSON.parse(bridge.store.get(keyOf(SSH_SECRETS_ENTRY, 'anon'))!)).toEqual({ [connected[0].id]: { password: 'pw' } });
    expect((ui.$('[data-testid=ssh-host]') as HTMLInputElement).value).toBe('');
    expect(ui.$('[data-testid=ssh-saved]')?.textContent).toContain('root@10.0.0.5:22 · 密码');
  });

  it('switching to key clears the typed password', async () => {
    await open();
    await ui.type(ui.$('[data-testid=ssh-password]'), 'pw');
    await ui.click(ui.button('密钥'));
    await ui.click(ui.button('密码'));
    expect((ui.$('[data-testid=ssh-password]') as HTMLInputElement).value).toBe('');
  });

  it('deletes a saved host only on a second tap of the same row', async () => {
    const a = await addSshHost({ name: 'a', host: 'a', port: 22, username: 'u', authType: 'password', password: 'p' }, 1);
    await addSshHost({ name: 'b', host: 'b', port: 22, username: 'u', authType: 'key', privateKey: 'K' }, 2);
    await open();
    const [delB, delA] = ui.buttons('删除');
    await ui.click(delA);
    expect(ui.buttons('确认删除')).toHaveLength(1);
    await ui.click(delB);
    expect(ui.buttons('确认删除')).toHaveLength(1);
    expect(ui.buttons('删除')).toEqual([delA]);
    await ui.click(ui.button('确认删除'));
    await ui.settle();
    expect(ui.$('[data-testid=ssh-saved]')?.textContent).not.toContain('u@b:22');
    await ui.click(ui.buttons('使用')[0]);
    expect(connected.map((h) => h.id)).toEqual([a.id]);
  });
});

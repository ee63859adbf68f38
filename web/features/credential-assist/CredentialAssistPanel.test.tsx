import { afterEach, describe, expect, it } from 'vitest';
import { render, type Rendered } from '../../shared/testing/render';
import { IDLE_ASSIST, type CredentialAssistState, type Tvn1Credentials } from './credentialAssist';
import { CredentialAssistPanel, type CredentialAssistPanelProps } from './CredentialAssistPanel';

let ui: Rendered;
afterEach(() => ui?.unmount());

const accepted: CredentialAssistState = { phase: 'accepted', requestId: 'r', lastCode: null, lastMessage: '被控已允许', remote: { dllInstalled: false } };

async function show(p: Partial<CredentialAssistPanelProps>) {
  const handed: Tvn1Credentials[] = [];
  const props: CredentialAssistPanelProps = {
    open: true,
    sameAccount: true,
    ready: true,
    state: accepted,
    busy: false,
    onClose: () => {},
    onRequest: () => {},
    onSubmitTvn1: (c) => handed.push({ ...c }),
    onProbeSubmit: () => {},
    onReset: () => {},
    ...p,
  };
  ui = await render(<CredentialAssistPanel {...props} />);
  return handed;
}

describe('credential-assist sheet', () => {
  it('hands trimmed fields, the password as typed, and empties the password at once', async () => {
    const handed = await show({});
    expect(ui.el.textContent).toContain('已允许');
    expect(ui.el.textContent).toContain('DLL 未装');
    expect(ui.el.textContent).toContain('未知 · 被控已允许');
    const submit = ui.button('提交登录包（TVN1）')!;
    expect(submit.disabled).toBe(true);
    await ui.type(ui.$('input[placeholder="用户名"]'), ' admin ');
    expect(submit.disabled).toBe(true);
    await ui.type(ui.$('input[placeholder="密码（不落盘）"]'), ' p w ');
    await ui.type(ui.$('input[placeholder="域（可选）"]'), ' CORP ');
    expect(submit.disabled).toBe(false);
    await ui.click(submit);
    expect(handed).toEqual([{ username: 'admin', password: ' p w ', domain: 'CORP' }]);
    expect((ui.$('input[placeholder="密码（不落盘）"]') as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['not same account', { sameAccount: false }],
    ['not ready', { ready: false }],
    ['busy', { busy: true }],
  ])('offers nothing to send when %s', async (_, p) => {
    await show({ ...p, state: IDLE_ASSIST });
    expect(ui.button('请求登录协助')!.disabled).toBe(true);
    expect(ui.button('写入测试 vault')!.disabled).toBe(true);
    expect(ui.button('重置')).toBeUndefined();
  });

  it('shows the waiting label and the warning for other accounts; nothing while closed', async () => {
    await show({ state: { ...IDLE_ASSIST, phase: 'requesting', requestId: 'r' }, sameAccount: false });
    expect(ui.button('等待电脑确认…')!.disabled).toBe(true);
    expect(ui.el.textContent).toContain('非同账号会话不可使用。请用键鼠协助对方手动登录。');
    expect(ui.$('input[placeholder="用户名"]')).toBeNull();
    ui.unmount();
    await show({ open: false });
    expect(ui.el.textContent).toBe('');
  });
});

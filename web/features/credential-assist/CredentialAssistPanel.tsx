import { useState } from 'react';
import { credentialResultText, type CredentialAssistState, type CredentialPhase, type Tvn1Credentials } from './credentialAssist';
import { zOf } from '../../session/layers';

export interface CredentialAssistPanelProps {
  open: boolean;
  sameAccount: boolean;
  ready: boolean;
  state: CredentialAssistState;
  busy: boolean;
  onClose: () => void;
  onRequest: () => void;
  onSubmitTvn1: (creds: Tvn1Credentials) => void;
  onProbeSubmit: () => void;
  onReset: () => void;
}

const PHASE_TEXT: Record<CredentialPhase, string> = {
  idle: '未发起',
  requesting: '等待确认',
  accepted: '已允许',
  rejected: '已拒绝',
  submitting: '提交中',
  result: '有结果',
};

const field = 'w-full rounded-lg border border-white/15 bg-black/40 px-3 py-2 text-[14px] text-white placeholder-white/40 outline-none';
const chip = 'rounded-full bg-white/10 px-2.5 py-0.5 text-[12px]';
const button = 'w-full rounded-lg py-2 text-[14px] disabled:opacity-40';

export function CredentialAssistPanel(p: CredentialAssistPanelProps) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [domain, setDomain] = useState('');
  if (!p.open) return null;
  const { phase, lastCode, lastMessage, remote } = p.state;
  const accepted = phase === 'accepted';
  const usable = p.sameAccount && p.ready && !p.busy;

  const submit = () => {
    const creds = { username: username.trim(), password, domain: domain.trim() };
    setPassword('');
    p.onSubmitTvn1(creds);
  };
  const reset = () => {
    setUsername('');
    setPassword('');
    setDomain('');
    p.onReset();
  };

  return (
    <div className="fixed inset-0 flex items-end bg-black/50" style={{ zIndex: zOf('sheet') }} onClick={p.onClose} data-testid="credential-assist">
      <div role="dialog" aria-label="登录凭据协助（L3）" className="w-full space-y-3 overflow-y-auto rounded-t-2xl bg-slate-900 p-4 text-white" style={{ maxHeight: '85vh' }} onClick={(e) => e.stopPropagation()}>
        <div className="flex items-center justify-between">
          <h2 className="text-[16px] font-semibold">登录凭据协助（L3）</h2>
          <button type="button" className="rounded-md bg-white/10 px-2.5 py-1 text-[12px]" onClick={p.onClose}>
            关闭
          </button>
        </div>
        <p className="text-[12px] leading-5 text-white/60">仅同账号。密码本机打包 TVN1 后经信令提交 envelope，不落盘。 需被控开启策略；注入需 PC 安装 Credential Provider。</p>
        {!p.sameAccount ? <p className="rounded-lg bg-amber-500/20 p-2 text-[13px] text-amber-200">非同账号会话不可使用。请用键鼠协助对方手动登录。</p> : null}
        <div className="flex flex-wrap gap-2">
          <span className={chip} data-testid="credential-phase">
            {PHASE_TEXT[phase]}
          </span>
          {remote?.dllInstalled !== undefined ? <span className={chip}>DLL {remote.dllInstalled ? '已装' : '未装'}</span> : null}
        </div>
        {lastCode || lastMessage ? (
          <p className="text-[13px] text-white/80" data-testid="credential-result">
            {credentialResultText(lastCode)}
            {lastMessage ? ` · ${lastMessage}` : ''}
          </p>
        ) : null}
        {accepted && p.sameAccount ? (
          <div className="space-y-2">
            <input className={field} placeholder="用户名" autoComplete="off" value={username} onChange={(e) => setUsername(e.target.value)} />
            <input className={field} type="password" placeholder="密码（不落盘）" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
            <input className={field} placeholder="域（可选）" value={domain} onChange={(e) => setDomain(e.target.value)} />
          </div>
        ) : null}
        <div className="space-y-2">
          <button type="button" className={`${button} bg-sky-500`} disabled={!usable || phase === 'requesting'} onClick={p.onRequest}>
            {phase === 'requesting' ? '等待电脑确认…' : '请求登录协助'}
          </button>
          <button type="button" className={`${button} bg-emerald-600`} disabled={!usable || !accepted || !username.trim() || password === ''} onClick={submit}>
            提交登录包（TVN1）
          </button>
          <button type="button" className={`${button} bg-white/10`} disabled={!usable || !accepted} onClick={p.onProbeSubmit}>
            写入测试 vault
          </button>
          {phase !== 'idle' ? (
            <button type="button" className={`${button} bg-white/5`} onClick={reset}>
              重置
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}

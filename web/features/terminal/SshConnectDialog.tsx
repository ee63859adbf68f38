import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../../shared/lib/errorText';
import { candidateFromForm, EMPTY_SSH_FORM, formFromHost, hostLine, withAuthType, type SshForm } from './sshForm';
import { addSshHost, deleteSshHost, loadSshHosts, validateSshHost, type SshAuthType, type SshHostConfig } from './sshHosts';

export interface SshConnectDialogProps {
  onConnect: (host: SshHostConfig) => void;
  onClose: () => void;
}

const box = 'rounded-lg border border-white/15 bg-black/40 px-3 py-2 text-[14px] text-white placeholder-white/40 outline-none focus:border-sky-400';
const field = `w-full ${box}`;
const noAuto = { autoCapitalize: 'off', autoCorrect: 'off', spellCheck: false } as const;

export function SshConnectDialog({ onConnect, onClose }: SshConnectDialogProps) {
  const [form, setForm] = useState<SshForm>(EMPTY_SSH_FORM);
  const [error, setError] = useState('');
  const [hosts, setHosts] = useState<SshHostConfig[]>([]);
  const [armed, setArmed] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const reload = useCallback(() => {
    loadSshHosts()
      .then(setHosts)
      .catch(() => setHosts([]));
  }, []);
  useEffect(reload, [reload]);

  const edit = (patch: Partial<SshForm>) => {
    setError('');
    setForm((f) => ({ ...f, ...patch }));
  };
  const setAuth = (t: SshAuthType) => {
    setError('');
    setForm((f) => withAuthType(f, t));
  };

  const save = async () => {
    const candidate = candidateFromForm(form);
    const invalid = validateSshHost(candidate);
    if (invalid) {
      setError(invalid);
      return;
    }
    setSaving(true);
    try {
      const saved = await addSshHost(candidate);
      reload();
      setForm(EMPTY_SSH_FORM);
      onConnect(saved);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const use = (h: SshHostConfig) => {
    setError('');
    setForm(formFromHost(h));
    onConnect(h);
  };

  const remove = async (h: SshHostConfig) => {
    if (armed !== h.id) {
      setArmed(h.id);
      return;
    }
    setArmed(null);
    await deleteSshHost(h.id).catch(() => false);
    reload();
  };

  return (
    <div role="dialog" aria-label="SSH 连接" className="flex max-h-full flex-col gap-3 overflow-y-auto rounded-2xl border border-white/10 bg-slate-900 p-4 text-white shadow-xl" data-testid="ssh-dialog">
      <h2 className="text-[16px] font-semibold">SSH 连接</h2>
      <p className="text-[12px] leading-5 text-white/60">
        连接信息经端到端加密下发被控端，由被控端真实建立 SSH 会话。支持密码 / 私钥（OpenSSH PEM）认证；主机指纹可固定校验（留空则首次 TOFU 自动记录）。
      </p>
      <input className={field} placeholder="连接名称（选填，默认 主机:端口）" value={form.name} onChange={(e) => edit({ name: e.target.value })} data-testid="ssh-name" />
      <div className="flex gap-2">
        <input className={`${box} min-w-0 flex-1`} placeholder="主机地址" value={form.host} {...noAuto} onChange={(e) => edit({ host: e.target.value })} data-testid="ssh-host" />
        <input
          className={`${box} w-24 shrink-0`}
          type="number"
          inputMode="numeric"
          min={1}
          max={65535}
          placeholder="端口"
          value={form.port}
          onChange={(e) => edit({ port: e.target.value })}
          data-testid="ssh-port"
        />
      </div>
      <input className={field} placeholder="用户名" value={form.username} {...noAuto} onChange={(e) => edit({ username: e.target.value })} data-testid="ssh-user" />
      <div className="flex gap-2" role="radiogroup">
        {(
          [
            ['password', '密码'],
            ['key', '密钥'],
          ] as const
        ).map(([value, label]) => (
          <button
            key={value}
            type="button"
            role="radio"
            aria-checked={form.authType === value}
            className={`flex-1 rounded-lg px-3 py-1.5 text-[13px] ${form.authType === value ? 'bg-sky-500 text-white' : 'bg-white/10 text-white/70'}`}
            onClick={() => setAuth(value)}
          >
            {label}
          </button>
        ))}
      </div>
      {form.authType === 'password' ? (
        <input className={field} type="password" placeholder="密码" autoComplete="off" value={form.password} onChange={(e) => edit({ password: e.target.value })} data-testid="ssh-password" />
      ) : (
        <textarea
          className={`${field} font-mono text-[12px]`}
          rows={4}
          placeholder="粘贴私钥内容（OpenSSH 或 PEM 格式）"
          value={form.privateKey}
          {...noAuto}
          onChange={(e) => edit({ privateKey: e.target.value })}
          data-testid="ssh-key"
        />
      )}
      <input
        className={`${field} font-mono text-[12px]`}
        placeholder="主机指纹（可选，SHA256:…）"
        value={form.hostFingerprint}
        {...noAuto}
        onChange={(e) => edit({ hostFingerprint: e.target.value })}
        data-testid="ssh-fingerprint"
      />
      <p className="text-[11px] text-white/50">有指纹则严格校验；留空时连接成功后自动保存实测指纹到本机。</p>
      {error ? (
        <p className="text-[13px] text-red-400" role="alert" data-testid="ssh-error">
          {error}
        </p>
      ) : null}
      <div className="flex gap-2">
        <button type="button" className="flex-1 rounded-lg bg-white/10 py-2 text-[14px]" onClick={onClose}>
          取消
        </button>
        <button type="button" className="flex-1 rounded-lg bg-sky-500 py-2 text-[14px] font-medium disabled:opacity-50" disabled={saving} onClick={save} data-testid="ssh-save">
          保存并使用
        </button>
      </div>
      {hosts.length ? (
        <section className="mt-1 space-y-2" data-testid="ssh-saved">
          <h3 className="text-[13px] font-semibold text-white/80">已保存的连接</h3>
          {hosts.map((h) => (
            <div key={h.id} className="flex items-center gap-2 rounded-lg bg-white/5 px-3 py-2">
              <div className="min-w-0 flex-1">
                <div className="truncate text-[14px]">{h.name}</div>
                <div className="truncate text-[12px] text-white/50">{hostLine(h)}</div>
              </div>
              <button type="button" className="rounded-md bg-sky-500/80 px-2.5 py-1 text-[12px]" onClick={() => use(h)}>
                使用
              </button>
              <button type="button" className="rounded-md bg-red-500/70 px-2.5 py-1 text-[12px]" onClick={() => void remove(h)}>
                {armed === h.id ? '确认删除' : '删除'}
              </button>
            </div>
          ))}
        </section>
      ) : null}
    </div>
  );
}

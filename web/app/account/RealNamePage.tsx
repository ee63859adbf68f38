import { useCallback, useEffect, useState } from 'react';
import { useAuthStore } from '../../shared/auth/authStore';
import { serverTextOr } from '../../shared/lib/failureText';
import { PageFrame } from '../../shared/ui/PageFrame';
import { localDateTime } from './membership';
import { cleanIdInput, fetchRealNameStatus, providerNote, realNameError, submitRealName, type RealNameStatus } from './realname';

const REASONS = ['满足互联网信息服务的合规要求', '提供远程控制权能时降低账号被盗用风险', '异常行为申诉时作为身份核验依据'];

export function RealNamePage() {
  const userStatus = useAuthStore((s) => s.user?.realnameStatus);
  const [status, setStatus] = useState<RealNameStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const [name, setName] = useState('');
  const [idCard, setIdCard] = useState('');
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ ok: boolean; text: string } | null>(null);

  const load = useCallback(async (quiet = false) => {
    try {
      setStatus(await fetchRealNameStatus());
      setLoadError('');
    } catch (e) {
      if (!quiet) setLoadError(serverTextOr(e, '加载失败'));
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => void load(), [load]);

  const submit = async () => {
    const problem = realNameError(name, idCard);
    if (problem) return setNote({ ok: false, text: problem });
    if (!window.confirm('确认提交实名认证？身份证号将加密存储。')) return;
    setBusy(true);
    setNote(null);
    try {
      const r = await submitRealName(name, idCard);
      if (r?.status === 'verified') {
        setNote({ ok: true, text: '实名认证成功' });
        await load(true);
      } else setNote({ ok: false, text: '实名认证未通过，请核对信息后重试' });
    } catch (e) {
      setNote({ ok: false, text: serverTextOr(e, '提交失败') });
    } finally {
      setBusy(false);
    }
  };

  const verified = status?.status === 'verified' || userStatus === 'verified';
  const providerLine = providerNote(status);
  return (
    <PageFrame title="实名认证">
      <div className="mt-3 space-y-4">
        {loading && <p className="velk-l-row-meta">状态加载中…</p>}
        {loadError && <div className="velk-l-alert velk-l-alert-err">{loadError}</div>}
        {providerLine && <div className="velk-l-alert bg-amber-50 text-amber-700">{providerLine}</div>}
        {verified ? (
          <div className="velk-l-card p-5 text-center" data-testid="realname-verified">
            <div className="text-[32px] text-green-600">✓</div>
            <div className="velk-l-row-title">已完成实名认证</div>
            {status?.verifiedAt && <div className="velk-l-row-meta mt-1">认证时间：{localDateTime(status.verifiedAt)}</div>}
            <p className="velk-l-row-meta mt-2">实名信息加密存储，仅用于合规要求与异常风控</p>
          </div>
        ) : (
          <>
            <div className="velk-l-card p-4">
              <div className="velk-l-row-title">为什么需要实名？</div>
              <ul className="velk-l-row-meta mt-2 list-disc space-y-1 pl-5">
                {REASONS.map((r) => (
                  <li key={r}>{r}</li>
                ))}
              </ul>
            </div>
            <div className="velk-l-card space-y-3 p-4">
              <div className="velk-l-row-title">填写真实姓名与身份证号</div>
              <label className="block">
                <span className="velk-l-label">真实姓名</span>
                <input className="velk-l-input" data-testid="realname-name" placeholder="与身份证一致" value={name} onChange={(e) => setName(e.target.value)} />
              </label>
              <label className="block">
                <span className="velk-l-label">身份证号</span>
                <input
                  className="velk-l-input font-mono"
                  data-testid="realname-id"
                  placeholder="18 位身份证号"
                  autoCapitalize="characters"
                  autoCorrect="off"
                  spellCheck={false}
                  value={idCard}
                  onChange={(e) => setIdCard(cleanIdInput(e.target.value))}
                />
              </label>
              {note && <div className={`velk-l-alert ${note.ok ? 'velk-l-alert-ok' : 'velk-l-alert-err'}`}>{note.text}</div>}
              <button type="button" className="velk-l-btn-primary w-full" data-testid="realname-submit" disabled={busy} onClick={() => void submit()}>
                {busy ? '提交中…' : '提交认证'}
              </button>
            </div>
          </>
        )}
        {verified && note?.ok && <div className="velk-l-alert velk-l-alert-ok">{note.text}</div>}
      </div>
    </PageFrame>
  );
}

import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { serverTextOr } from '../../shared/lib/failureText';
import { IconCross } from '../../shared/ui/icons';
import { cleanConnectInput, connectByInput, MIN_INPUT, type ConnectChoice } from './connect';
import { formatShortId, SHORT_ID_EXAMPLE } from './shortId';
import { useMounted } from '../../shared/lib/useMounted';

const choices: Array<[ConnectChoice, string]> = [
  ['auto', '智能识别'],
  ['pair', '配对码'],
  ['short', '设备号'],
];

export function ConnectDialog({ onClose }: { onClose: () => void }) {
  const navigate = useNavigate();
  const [choice, setChoice] = useState<ConnectChoice>('auto');
  const [input, setInput] = useState('');
  const [error, setError] = useState('');
  const [ok, setOk] = useState('');
  const [busy, setBusy] = useState(false);
  const mounted = useMounted();
  const ready = !busy && cleanConnectInput(input).length >= MIN_INPUT;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  const connect = async () => {
    setError('');
    setOk('');
    setBusy(true);
    try {
      const path = await connectByInput(input, choice, setOk, mounted);
      // closed while connecting: the user has given up on this session
      if (!mounted()) return;
      onClose();
      navigate(path);
    } catch (e) {
      setError(serverTextOr(e, '连接失败'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="fixed inset-0 z-40 flex items-end bg-black/40" onClick={onClose}>
      <div
        role="dialog"
        aria-label="连接设备"
        className="velk-app-light w-full space-y-3 rounded-t-3xl p-5"
        style={{ paddingBottom: 'calc(20px + var(--velk-sab))' }}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-center justify-between">
          <h2 className="text-[17px] font-semibold">连接设备</h2>
          <button type="button" className="velk-l-icon-btn" aria-label="关闭" onClick={onClose}>
            <IconCross size={18} />
          </button>
        </div>
        <p className="velk-l-row-meta">
          输入对方展示的 <b>9 位配对码</b>，或同账号下的 <b>设备号</b>（如 {formatShortId(SHORT_ID_EXAMPLE)}）。
        </p>
        <div className="velk-l-segment">
          {choices.map(([c, label]) => (
            <button
              key={c}
              type="button"
              className={`velk-l-segment-item ${choice === c ? 'velk-l-segment-item-on' : ''}`}
              onClick={() => setChoice(c)}
            >
              {label}
            </button>
          ))}
        </div>
        <input
          className="velk-l-input font-mono tracking-widest"
          data-testid="connect-input"
          placeholder="XXX-XXX-XXX"
          autoCapitalize="characters"
          autoCorrect="off"
          spellCheck={false}
          value={input}
          onChange={(e) => setInput(e.target.value.toUpperCase())}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !busy) void connect();
          }}
        />
        {error && <div className="velk-l-alert velk-l-alert-err" data-testid="connect-error">{error}</div>}
        {ok && <div className="velk-l-alert velk-l-alert-ok">{ok}</div>}
        <button type="button" data-testid="connect-submit" className="velk-l-btn-primary w-full" disabled={!ready} onClick={connect}>
          {busy ? '连接中…' : '连接'}
        </button>
      </div>
    </div>
  );
}

import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { addScanned, connectScanned } from './connectFlows';
import { manualFieldText, parseScanPayload, type ScanPayload } from './scanPayload';
import { useQrCamera } from './useQrCamera';
import { CodeInput } from '../../shared/ui/CodeInput';
import { useMounted } from '../../shared/lib/useMounted';

type Mode = 'camera' | 'manual' | 'actions';

function CameraView({ onPayload, onFail, onManual }: { onPayload(p: ScanPayload): void; onFail(): void; onManual(): void }) {
  const { t } = useI18n();
  const videoRef = useQrCamera(onPayload, onFail);
  return (
    <div className="absolute inset-0" data-testid="scan-camera">
      <video ref={videoRef} className="absolute inset-0 h-full w-full object-cover opacity-60" playsInline muted autoPlay />
      <div className="absolute inset-0 flex flex-col items-center justify-center gap-5 px-8">
        <div className="h-[220px] w-[220px] rounded-2xl border-2 border-white/90 shadow-[0_0_0_9999px_rgba(0,0,0,0.35)]" />
        <p className="text-center text-[14px] text-white/85">{t('scan.hint')}</p>
        <button type="button" className="text-[14px] text-white underline underline-offset-2" data-testid="scan-manual" onClick={onManual}>
          {t('scan.manual')}
        </button>
      </div>
    </div>
  );
}

export function ScanPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [mode, setMode] = useState<Mode>('camera');
  const [camError, setCamError] = useState('');
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [payload, setPayload] = useState<ScanPayload | null>(null);
  const [busy, setBusy] = useState<'connect' | 'add' | null>(null);
  const mounted = useMounted();

  const recognised = (p: ScanPayload) => {
    setPayload(p);
    setError('');
    setMode('actions');
  };
  const recognise = () => {
    const p = parseScanPayload(text);
    if (p) recognised(p);
    else setError(t('scan.invalid'));
  };
  const run = async (which: 'connect' | 'add') => {
    if (!payload || busy) return;
    setBusy(which);
    setError('');
    try {
      // An answer that comes after the user left the page opens nothing.
      if (which === 'connect') {
        const path = await connectScanned(payload, t, mounted);
        if (mounted()) navigate(path);
      } else {
        const to = await addScanned(payload, t);
        if (mounted()) navigate(to.path, to.state ? { state: to.state } : undefined);
      }
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="relative flex min-h-0 flex-1 flex-col overflow-hidden bg-black text-white" data-testid="scan-page">
      {mode === 'camera' && (
        <CameraView
          onPayload={recognised}
          onFail={() => {
            setCamError(t('scan.noCamera'));
            setMode('manual');
          }}
          onManual={() => setMode('manual')}
        />
      )}
      <header className="relative z-10 flex items-center px-4" style={{ paddingTop: 'calc(12px + var(--velk-sat))', height: 'calc(52px + var(--velk-sat))' }}>
        <button type="button" className="w-16 text-left text-[15px]" onClick={() => navigate(-1)}>
          ‹ {t('common.back')}
        </button>
        <h1 className="flex-1 text-center text-[17px] font-semibold">{t('scan.title')}</h1>
        <span className="w-16" />
      </header>
      {mode === 'manual' && (
        <div className="relative z-10 px-5 pt-6">
          <div className="space-y-3 rounded-2xl bg-white p-5 text-[#171717]" data-testid="scan-manual-card">
            <p className="text-[13px] text-[#5c5c58]">{camError || t('scan.manualHint')}</p>
            <CodeInput
              className="w-full rounded-xl border border-[#e8e6e1] px-3 py-3 outline-none focus:border-[#171717]"
              testId="scan-input"
              placeholder={t('scan.manualPh')}
              value={text}
              onChange={setText}
              shape={manualFieldText}
              onEnter={recognise}
            />
            {error && <p className="text-[13px] text-red-600" data-testid="scan-error">{error}</p>}
            <button type="button" className="w-full rounded-xl bg-[#171717] py-3 font-semibold text-white" data-testid="scan-recognize" onClick={recognise}>
              {t('scan.recognize')}
            </button>
          </div>
        </div>
      )}
      {mode === 'actions' && payload && (
        <div className="relative z-10 px-5 pt-6" data-testid="scan-actions">
          <div className="space-y-4 rounded-2xl bg-white/10 p-5">
            <p className="text-[13px] text-white/70">{t('scan.recognized')}</p>
            <p className="font-mono text-[22px] tracking-[0.2em]" data-testid="scan-value">
              {payload.shortId ?? payload.pairCode}
            </p>
            {error && <p className="text-[13px] text-red-300" data-testid="scan-error">{error}</p>}
            <div className="flex gap-3">
              <button
                type="button"
                className="flex-1 rounded-xl bg-white py-3 font-semibold text-[#171717] disabled:opacity-40"
                data-testid="scan-connect"
                disabled={busy !== null}
                onClick={() => void run('connect')}
              >
                {busy === 'connect' ? t('assist.connecting') : t('scan.connect')}
              </button>
              <button
                type="button"
                className="flex-1 rounded-xl border border-white/40 py-3 font-semibold disabled:opacity-40"
                data-testid="scan-add"
                disabled={busy !== null || !payload.shortId}
                onClick={() => void run('add')}
              >
                {busy === 'add' ? t('common.loading') : t('scan.add')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

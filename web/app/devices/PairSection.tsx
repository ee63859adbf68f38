import { useState } from 'react';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { messageOr } from '../../shared/lib/failureText';
import { expiryText } from './deviceText';
import { createPairCode, type PairCode } from './pairing';

export function PairSection({ selfId, onError }: { selfId: string; onError: (text: string) => void }) {
  const { t } = useI18n();
  const [code, setCode] = useState<PairCode | null>(null);
  const [busy, setBusy] = useState(false);
  const generate = async () => {
    setBusy(true);
    try {
      setCode(await createPairCode(selfId));
    } catch (e) {
      onError(messageOr(e, '生成失败'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="velk-l-section">
      <div className="velk-l-card p-4">
        <div className="velk-l-row-title">{t('home.pairTitle')}</div>
        <div className="velk-l-row-meta mt-1">{t('home.pairHint')}</div>
        {code && (
          <div className="mt-3 text-center">
            <div className="font-mono text-[28px] font-semibold tracking-[0.3em]" data-testid="pair-code">
              {code.code}
            </div>
            <div className="velk-l-row-meta">{expiryText(code.expiresAt)}</div>
          </div>
        )}
        <button type="button" className="velk-l-btn-secondary mt-3 w-full" disabled={busy} onClick={generate}>
          {busy ? '生成中…' : code ? '重新生成' : '生成配对码'}
        </button>
      </div>
    </section>
  );
}

import { useEffect, useState } from 'react';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { loadLegalDoc, type LegalDoc } from './legalDocs';

export function DocViewer({ slug, title, onClose }: { slug: string; title: string; onClose: () => void }) {
  const { t, locale } = useI18n();
  const [doc, setDoc] = useState<LegalDoc | null>(null);
  useEffect(() => {
    let live = true;
    loadLegalDoc(slug, locale, title).then((d) => live && setDoc(d));
    return () => {
      live = false;
    };
  }, [slug, locale, title]);
  return (
    <div className="velk-app-light fixed inset-0 z-50 flex flex-col bg-white" role="dialog" aria-label={doc?.title ?? title}>
      <header className="velk-l-header-sm border-b border-[var(--velk-light-border)]">
        <button type="button" className="velk-l-back text-[15px]" onClick={onClose}>
          ‹ {t('common.back')}
        </button>
        <h2 className="min-w-0 flex-1 truncate text-center text-[17px] font-semibold">{doc?.title ?? title}</h2>
        <span className="w-14" />
      </header>
      <div className="flex-1 overflow-y-auto whitespace-pre-wrap px-5 py-4 text-[14px] leading-6" style={{ paddingBottom: 'calc(1.25rem + var(--velk-sab))' }}>
        {doc ? doc.content || '—' : t('common.loading')}
      </div>
    </div>
  );
}

import { useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { openExternal } from '../external';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { APP_VERSION, productInfo } from '../../shared/lib/config';
import { loadLegalDoc, type LegalDoc } from '../login/legalDocs';
import { BrandMark } from '../../shared/ui/BrandMark';
import { IconChevronRight } from '../../shared/ui/icons';
import { isWebAddress, openNewWindow } from '../../shared/lib/outsideWindow';
import { useMounted } from '../../shared/lib/useMounted';
import { checkForUpdate, type UpdateCheckResult } from './updateCheck';

// No new browsing context: this page goes there instead (the shell keeps the app view and
// hands the address to the desktop's browser).
function openDownloadPage(url: string) {
  if (!openNewWindow(url)) window.location.assign(url);
}

function DocView({ doc, onClose }: { doc: LegalDoc; onClose(): void }) {
  const { t } = useI18n();
  return (
    <div className="velk-app-light fixed inset-0 z-50 flex flex-col bg-white" role="dialog" aria-label={doc.title} data-testid="about-doc">
      <header className="velk-l-header-sm border-b border-[var(--velk-light-border)]">
        <button type="button" className="velk-l-back text-[15px]" onClick={onClose}>
          ‹ {t('common.back')}
        </button>
        <h2 className="min-w-0 flex-1 truncate text-center text-[17px] font-semibold">{doc.title}</h2>
        <span className="w-14" />
      </header>
      <div className="flex-1 overflow-y-auto whitespace-pre-wrap px-5 py-4 text-[14px] leading-6" style={{ paddingBottom: 'calc(1.25rem + var(--velk-sab))' }}>
        {doc.content || '—'}
      </div>
    </div>
  );
}

function Row({ label, value, onClick, testId }: { label: ReactNode; value?: ReactNode; onClick?(): void; testId?: string }) {
  const body = (
    <>
      <span className="velk-l-row-title flex-1">{label}</span>
      {value !== undefined && <span className="velk-l-row-meta max-w-[60%] truncate text-right">{value}</span>}
      {onClick && <IconChevronRight size={18} className="text-[var(--velk-light-muted)]" />}
    </>
  );
  return onClick ? (
    <button type="button" className="velk-l-row w-full text-left" data-testid={testId} onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className="velk-l-row">{body}</div>
  );
}

const divided = (rows: ReactNode[]) =>
  rows.map((r, i) => (
    <div key={i}>
      {i > 0 && <div className="velk-l-divider" />}
      {r}
    </div>
  ));

export function AboutPage() {
  const { t, locale } = useI18n();
  const navigate = useNavigate();
  const [checking, setChecking] = useState(false);
  const [update, setUpdate] = useState<UpdateCheckResult | null>(null);
  const [loadingDoc, setLoadingDoc] = useState<string | null>(null);
  const [doc, setDoc] = useState<LegalDoc | null>(null);
  const mounted = useMounted();

  const check = async () => {
    setChecking(true);
    const r = await checkForUpdate();
    // An answer that comes after the page was left asks nothing over another page.
    if (!mounted()) return;
    setUpdate(r);
    setChecking(false);
    if (r.updateAvailable && isWebAddress(r.url)) {
      if (window.confirm(`${r.message}\n\n各端版本独立，只升级本机（Android/iOS）。\n是否打开下载页？`)) openDownloadPage(r.url);
    }
  };
  const openDoc = async (slug: 'yonghuxieyi' | 'yinsi', title: string) => {
    if (loadingDoc) return;
    setLoadingDoc(slug);
    const loaded = await loadLegalDoc(slug, locale, title);
    if (!mounted()) return;
    setDoc(loaded);
    setLoadingDoc(null);
  };
  const docRow = (slug: 'yonghuxieyi' | 'yinsi', labelKey: string, titleKey: string) => (
    <Row label={loadingDoc === slug ? t('common.loading') : t(labelKey)} testId={`about-${slug}`} onClick={() => void openDoc(slug, t(titleKey))} />
  );

  return (
    <div className="velk-app-light flex min-h-0 flex-1 flex-col" data-testid="about-page">
      <header className="velk-l-header-sm">
        <button type="button" className="velk-l-back w-14 shrink-0 text-[15px]" onClick={() => navigate(-1)}>
          ‹ {t('common.back')}
        </button>
        <h1 className="min-w-0 flex-1 truncate text-center text-[17px] font-semibold">{t('about.title')}</h1>
        <span className="w-14 shrink-0" />
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-5" style={{ paddingBottom: 'calc(1.25rem + var(--velk-sab))' }}>
        <div className="flex flex-col items-center py-6 text-center">
          <BrandMark size={72} rounded={20} />
          <div className="mt-3 text-[22px] font-semibold">{t('brand.name')}</div>
          <div className="velk-l-row-meta mt-1" data-testid="about-version">
            {t('about.version')} {APP_VERSION} · {t('brand.beta')}
          </div>
          <div className="velk-l-row-meta mt-1">{t('brand.slogan')}</div>
        </div>
        <button type="button" className="velk-l-btn-primary w-full" data-testid="about-check" disabled={checking} onClick={() => void check()}>
          {checking ? t('common.loading') : '检查本端更新'}
        </button>
        {update && (
          <p className={`mt-2 text-center text-[13px] ${update.updateAvailable ? 'text-amber-600' : 'text-[var(--velk-light-muted)]'}`} data-testid="about-update">
            {update.message}
          </p>
        )}
        <h2 className="velk-l-row-meta mb-2 mt-6">{t('about.product')}</h2>
        <div className="velk-l-card overflow-hidden">
          {divided([
            <Row label={t('about.productName')} value={t('about.productValue')} />,
            <Row label={t('about.crypto')} value={t('about.cryptoValue')} />,
            <Row label="Bundle ID" value={productInfo.bundleId} />,
            <Row label="官网" value={productInfo.webBase} />,
          ])}
        </div>
        <div className="velk-l-card mt-4 overflow-hidden">
          {divided([
            docRow('yonghuxieyi', 'about.terms', 'legal.termsTitle'),
            docRow('yinsi', 'about.privacy', 'legal.privacyTitle'),
            <Row label="支持与反馈" onClick={() => void openExternal(productInfo.supportUrl)} />,
            <Row label="下载其他端 / 官网" onClick={() => void openExternal(productInfo.downloadUrl)} />,
            <Row label="常见问题 FAQ" onClick={() => void openExternal(productInfo.faqUrl)} />,
          ])}
        </div>
        <p className="velk-l-row-meta mt-4 text-center">{productInfo.supportEmail}</p>
      </div>
      {doc && <DocView doc={doc} onClose={() => setDoc(null)} />}
    </div>
  );
}

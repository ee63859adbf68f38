import { useNavigate } from 'react-router-dom';
import { useI18n } from '../i18n/I18nProvider';
import { PageFrame } from '../ui/PageFrame';

export function AgentKeysPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  return (
    <PageFrame title={t('settings.ai')} onBack={() => navigate(-1)}>
      <p className="velk-l-row-meta mt-4">{t('settings.aiHint')}</p>
    </PageFrame>
  );
}

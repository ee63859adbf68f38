import { useNavigate } from 'react-router-dom';
import { AgentKeysPanel } from '../../features/agent/AgentKeysPanel';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { PageFrame } from '../../shared/ui/PageFrame';

export function AgentKeysPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  return (
    <PageFrame title={t('settings.ai')} onBack={() => navigate(-1)}>
      <AgentKeysPanel />
    </PageFrame>
  );
}

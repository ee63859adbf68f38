import { useNavigate } from 'react-router-dom';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { useUnreadLocalMessages } from '../messages/useLocalMessages';
import { IconCloud } from '../../shared/ui/icons';
import { TabBar } from '../ui/TabBar';
import { routes } from '../../shared/lib/routes';

export function CloudPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const unread = useUnreadLocalMessages();
  return (
    <div className="velk-app-light flex min-h-0 flex-1 flex-col">
      <div className="velk-l-empty flex flex-1 flex-col items-center justify-center">
        <IconCloud size={56} className="text-[var(--velk-light-muted)]" />
        <div className="velk-l-empty-title mt-4">{t('cloud.title')}</div>
        <div className="velk-l-empty-desc">{t('cloud.soon')}</div>
        <button type="button" className="velk-l-btn-secondary mt-6" onClick={() => navigate(routes.home)}>
          {t('cloud.backDevices')}
        </button>
      </div>
      <TabBar badgeMe={unread} />
    </div>
  );
}

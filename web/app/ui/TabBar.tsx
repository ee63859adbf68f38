import { useLocation, useNavigate } from 'react-router-dom';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { IconHandOver, IconPerson, IconTwoScreens } from '../../shared/ui/icons';
import { activeTab, badgeText, tabs, type TabId } from './tabs';

const icons: Record<TabId, typeof IconPerson> = { devices: IconTwoScreens, assist: IconHandOver, me: IconPerson };

export function TabBar({ badgeMe = 0 }: { badgeMe?: number }) {
  const { t } = useI18n();
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const active = activeTab(pathname);
  return (
    <div className="velk-tabbar-dock">
      <nav className="velk-tabbar" aria-label={t('tab.devices')}>
        {tabs.map((tab) => {
          const on = tab.id === active;
          const Icon = icons[tab.id];
          return (
            <button
              key={tab.id}
              type="button"
              data-testid={`tab-${tab.id}`}
              className={`velk-tabbar-item relative ${on ? 'velk-tabbar-item-on' : ''}`}
              aria-current={on ? 'page' : undefined}
              onClick={() => navigate(tab.path)}
            >
              <Icon size={24} strokeWidth={on ? 2.1 : 1.65} className="velk-tabbar-icon" />
              <span>{t(tab.labelKey)}</span>
              {tab.id === 'me' && badgeMe > 0 && (
                <span className="absolute right-[calc(50%-22px)] top-1 min-w-[16px] rounded-full bg-red-500 px-1 text-[10px] leading-4 text-white">
                  {badgeText(badgeMe)}
                </span>
              )}
            </button>
          );
        })}
      </nav>
    </div>
  );
}

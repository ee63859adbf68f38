import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { useAuthStore } from '../../shared/auth/authStore';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { MESSAGES_CHANGED_EVENT } from '../../shared/messages/localMessages';
import { useUnreadLocalMessages } from '../messages/useLocalMessages';
import { fetchUnreadCount } from '../messages/notifications';
import { useMounted } from '../../shared/lib/useMounted';
import {
  IconBell,
  IconChevronRight,
  IconDownload,
  IconHeadset,
  IconPerson,
  IconQuestion,
  IconReceipt,
  IconScan,
  IconShield,
  IconSquares,
  IconSun,
} from '../../shared/ui/icons';
import { TabBar } from '../ui/TabBar';
import { isMembershipActive, localDate, profileName, tierLabel } from './membership';
import { readOrderHistory } from './orders';
import { signOut } from './signOut';
import { routes } from '../../shared/lib/routes';

function useOrderCount(): number {
  const [n, setN] = useState(() => readOrderHistory().length);
  useEffect(() => {
    const again = () => setN(readOrderHistory().length);
    window.addEventListener(MESSAGES_CHANGED_EVENT, again);
    window.addEventListener('focus', again);
    return () => {
      window.removeEventListener(MESSAGES_CHANGED_EVENT, again);
      window.removeEventListener('focus', again);
    };
  }, []);
  return n;
}

/** The service's count of notifications the account has not viewed: read at display and on focus. */
function useNotificationCount(): number {
  const [n, setN] = useState(0);
  const mounted = useMounted();
  useEffect(() => {
    const again = () =>
      void fetchUnreadCount().then(
        (count) => mounted() && count !== null && setN(count),
        () => {},
      );
    again();
    window.addEventListener('focus', again);
    return () => window.removeEventListener('focus', again);
  }, [mounted]);
  return n;
}

const badge = (n: number) => (n > 99 ? '99+' : String(n));
const redBadge = (n: number, testId: string) =>
  n > 0 ? (
    <span className="min-w-[20px] rounded-full bg-red-500 px-1.5 text-center text-[11px] leading-5 text-white" data-testid={testId}>
      {badge(n)}
    </span>
  ) : undefined;

function Row({ icon, label, extra, onClick, testId }: { icon: ReactNode; label: string; extra?: ReactNode; onClick(): void; testId?: string }) {
  return (
    <button type="button" className="velk-l-row w-full text-left" data-testid={testId} onClick={onClick}>
      <span className="text-[var(--velk-light-secondary)]">{icon}</span>
      <span className="velk-l-row-title flex-1">{label}</span>
      {extra}
      <IconChevronRight size={18} className="text-[var(--velk-light-muted)]" />
    </button>
  );
}

export function ProfilePage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const user = useAuthStore((s) => s.user);
  const unread = useUnreadLocalMessages();
  const orders = useOrderCount();
  const notifications = useNotificationCount();
  const [leaving, setLeaving] = useState(false);
  const mounted = useMounted();
  const active = isMembershipActive(user?.membershipTier, user?.membershipExpireAt);

  const logout = async () => {
    if (!window.confirm(t('profile.logoutConfirm'))) return;
    setLeaving(true);
    await signOut();
    // Left meanwhile: the sign-in guard has gone to the sign-in page already, or another account is here.
    if (mounted()) navigate(routes.login, { replace: true });
  };

  const rows: Array<{ icon: ReactNode; label: string; to: string; extra?: ReactNode; id: string }> = [
    { id: 'files', icon: <IconDownload size={20} />, label: t('profile.files'), to: routes.receivedFiles },
    {
      id: 'orders',
      icon: <IconReceipt size={20} />,
      label: t('profile.orders'),
      to: routes.orders,
      extra: orders > 0 ? <span className="velk-l-row-meta">{orders}</span> : undefined,
    },
    {
      id: 'messages',
      icon: <IconBell size={20} />,
      label: t('profile.messages'),
      to: routes.messages,
      extra: redBadge(unread, 'profile-unread'),
    },
    {
      id: 'notifications',
      icon: <IconShield size={20} />,
      label: '安全通知',
      to: routes.notifications,
      extra: redBadge(notifications, 'profile-notifications'),
    },
    { id: 'help', icon: <IconQuestion size={20} />, label: t('profile.help'), to: routes.about },
    { id: 'support', icon: <IconHeadset size={20} />, label: t('profile.support'), to: routes.messages },
    { id: 'ai', icon: <IconSquares size={20} />, label: t('profile.ai'), to: routes.agentKeys },
    { id: 'settings', icon: <IconSun size={20} />, label: t('profile.settings'), to: routes.settings },
  ];

  return (
    <div className="velk-app-light flex min-h-0 flex-1 flex-col" data-testid="profile-page">
      <div className="min-h-0 flex-1 overflow-y-auto" style={{ paddingBottom: 'calc(96px + var(--velk-sab))' }}>
        <header className="velk-l-header velk-l-header-tall">
          <button type="button" className="flex min-w-0 flex-1 items-center gap-3 text-left" data-testid="profile-account" onClick={() => navigate(routes.settings)}>
            <span className="velk-l-avatar shrink-0" data-testid="profile-avatar">
              <IconPerson size={28} />
            </span>
            <span className="min-w-0">
              <span className="block truncate text-[20px] font-semibold" data-testid="profile-name">
                {profileName(user)}
              </span>
              <span className="velk-l-row-meta block truncate">
                {t('profile.myAccount')} ›{active && ` ${tierLabel(user?.membershipTier)} · ${localDate(user?.membershipExpireAt)}`}
              </span>
            </span>
          </button>
          <button type="button" className="velk-l-icon-btn" aria-label={t('scan.title')} title={t('scan.title')} data-testid="profile-scan" onClick={() => navigate(routes.scan)}>
            <IconScan size={20} />
          </button>
        </header>
        <section className="velk-l-section">
          <div className="velk-l-card overflow-hidden">
            {rows.map((r, i) => (
              <div key={r.id}>
                {i > 0 && <div className="velk-l-divider" />}
                <Row icon={r.icon} label={r.label} extra={r.extra} testId={`profile-row-${r.id}`} onClick={() => navigate(r.to)} />
              </div>
            ))}
          </div>
        </section>
        <section className="velk-l-section">
          <button type="button" className="velk-l-btn-secondary w-full text-red-600" data-testid="profile-logout" disabled={leaving} onClick={logout}>
            {t('profile.logout')}
          </button>
          <p className="velk-l-row-meta mt-6 text-center">
            {t('brand.name')} · {t('brand.beta')}
          </p>
        </section>
      </div>
      <TabBar badgeMe={unread} />
    </div>
  );
}

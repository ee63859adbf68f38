import { useEffect, useState, type ComponentType } from 'react';
import { HashRouter, Navigate, Route, Routes } from 'react-router-dom';
import { proactiveTokenRefresh, refreshUserProfile } from '../shared/api/client';
import { hydrateAuthFromStorage } from '../shared/auth/authStore';
import { RequireSignIn, RootRedirect } from './auth/RequireSignIn';
import { watchSignedInPeriods } from './auth/tokenPeriod';
import { DeviceDetailPage } from './devices/DeviceDetailPage';
import { HomePage } from './devices/HomePage';
import { AboutPage } from './about/AboutPage';
import { BillingPage } from './account/BillingPage';
import { CloudPage } from './account/CloudPage';
import { MembershipPage } from './account/MembershipPage';
import { OrdersPage } from './account/OrdersPage';
import { ProfilePage } from './account/ProfilePage';
import { RealNamePage } from './account/RealNamePage';
import { AssistPage } from './assist/AssistPage';
import { ScanPage } from './assist/ScanPage';
import { ReceivedFilesPage } from './files/ReceivedFilesPage';
import { LoginPage } from './login/LoginPage';
import { MessagesPage } from './messages/MessagesPage';
import { NotificationsPage } from './messages/NotificationsPage';
import { RecentChatsPage } from './messages/RecentChatsPage';
import { routes } from '../shared/lib/routes';
import { RouteBoundary } from './ui/RouteBoundary';
import { SettingsPage } from './settings/SettingsPage';
import { AgentKeysPage } from './pages/AgentKeysPage';
import { SessionRoute } from './pages/SessionRoute';
import { ChatRoomPage } from '../session/ChatRoomPage';
import { ControlledPage } from '../features/controlled/ControlledPage';

interface RouteEntry {
  path: string;
  Page: ComponentType;
  signedIn?: boolean;
}

const ToRoot = () => <Navigate to={routes.root} replace />;

// The route table, in declaration order; each page renders inside its own error boundary.
const routeTable: readonly RouteEntry[] = [
  { path: routes.root, Page: RootRedirect },
  { path: routes.login, Page: LoginPage },
  { path: routes.home, Page: HomePage, signedIn: true },
  { path: routes.session, Page: SessionRoute, signedIn: true },
  { path: routes.controlled, Page: ControlledPage, signedIn: true },
  { path: routes.chat, Page: ChatRoomPage, signedIn: true },
  { path: routes.settings, Page: SettingsPage, signedIn: true },
  { path: routes.device, Page: DeviceDetailPage, signedIn: true },
  { path: routes.notifications, Page: NotificationsPage, signedIn: true },
  { path: routes.receivedFiles, Page: ReceivedFilesPage, signedIn: true },
  { path: routes.profile, Page: ProfilePage, signedIn: true },
  { path: routes.cloud, Page: CloudPage, signedIn: true },
  { path: routes.assist, Page: AssistPage, signedIn: true },
  { path: routes.billing, Page: BillingPage, signedIn: true },
  { path: routes.orders, Page: OrdersPage, signedIn: true },
  { path: routes.messages, Page: MessagesPage, signedIn: true },
  { path: routes.realName, Page: RealNamePage, signedIn: true },
  { path: routes.about, Page: AboutPage, signedIn: true },
  { path: routes.scan, Page: ScanPage, signedIn: true },
  { path: routes.agentKeys, Page: AgentKeysPage, signedIn: true },
  { path: routes.recentChats, Page: RecentChatsPage, signedIn: true },
  { path: routes.membership, Page: MembershipPage, signedIn: true },
  { path: routes.unknown, Page: ToRoot },
];

function AppRoutes() {
  return (
    <Routes>
      {routeTable.map(({ path, Page, signedIn }) => (
        <Route
          key={path}
          path={path}
          element={<RouteBoundary>{signedIn ? <RequireSignIn><Page /></RequireSignIn> : <Page />}</RouteBoundary>}
        />
      ))}
    </Routes>
  );
}

export function App() {
  const [hydrated, setHydrated] = useState(false);
  useEffect(() => {
    let live = true;
    hydrateAuthFromStorage()
      .catch(() => false)
      .finally(() => live && setHydrated(true));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (!hydrated) return;
    return watchSignedInPeriods({ refresh: proactiveTokenRefresh, refreshProfile: refreshUserProfile });
  }, [hydrated]);
  return (
    <HashRouter>
      <div className="flex h-full min-h-0 flex-col overflow-hidden">{hydrated ? <AppRoutes /> : null}</div>
    </HashRouter>
  );
}

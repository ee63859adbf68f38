import { useEffect, useState, type ReactNode } from 'react';
import { HashRouter, Navigate, Route, Routes } from 'react-router-dom';
import { proactiveTokenRefresh, refreshUserProfile } from './api/client';
import { hydrateAuthFromStorage } from './auth/authStore';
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
import { SettingsPage } from './settings/SettingsPage';
import { AgentKeysPage } from './pages/AgentKeysPage';
import { SessionRoute } from './pages/SessionRoute';
import { ChatRoomPage } from '../session/ChatRoomPage';
import { ControlledPage } from '../features/controlled/ControlledPage';

const guarded = (page: ReactNode) => <RequireSignIn>{page}</RequireSignIn>;

function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<RootRedirect />} />
      <Route path="/login" element={<LoginPage />} />
      <Route path="/home" element={guarded(<HomePage />)} />
      <Route path="/session/:roomId" element={guarded(<SessionRoute />)} />
      <Route path="/controlled/:roomId" element={guarded(<ControlledPage />)} />
      <Route path="/chat/:roomId" element={guarded(<ChatRoomPage />)} />
      <Route path="/settings" element={guarded(<SettingsPage />)} />
      <Route path="/device/:deviceId" element={guarded(<DeviceDetailPage />)} />
      <Route path="/notifications" element={guarded(<NotificationsPage />)} />
      <Route path="/received-files" element={guarded(<ReceivedFilesPage />)} />
      <Route path="/profile" element={guarded(<ProfilePage />)} />
      <Route path="/cloud" element={guarded(<CloudPage />)} />
      <Route path="/assist" element={guarded(<AssistPage />)} />
      <Route path="/billing" element={guarded(<BillingPage />)} />
      <Route path="/orders" element={guarded(<OrdersPage />)} />
      <Route path="/messages" element={guarded(<MessagesPage />)} />
      <Route path="/realname" element={guarded(<RealNamePage />)} />
      <Route path="/about" element={guarded(<AboutPage />)} />
      <Route path="/scan" element={guarded(<ScanPage />)} />
      <Route path="/ai-coding" element={guarded(<AgentKeysPage />)} />
      <Route path="/recent-chats" element={guarded(<RecentChatsPage />)} />
      <Route path="/membership-benefits" element={guarded(<MembershipPage />)} />
      <Route path="*" element={<Navigate to="/" replace />} />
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

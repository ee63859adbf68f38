import { useEffect, useState, type ReactNode } from 'react';
import { HashRouter, Navigate, Route, Routes } from 'react-router-dom';
import { proactiveTokenRefresh, refreshUserProfile } from './api/client';
import { hydrateAuthFromStorage } from './auth/authStore';
import { RequireSignIn, RootRedirect } from './auth/RequireSignIn';
import { watchSignedInPeriods } from './auth/tokenPeriod';
import { DeviceDetailPage } from './devices/DeviceDetailPage';
import { HomePage } from './devices/HomePage';
import { LoginPage } from './login/LoginPage';
import { AgentKeysPage } from './pages/AgentKeysPage';
import { Placeholder } from './pages/Placeholder';
import { SessionRoute } from './pages/SessionRoute';
import { ControlledPage } from '../features/controlled/ControlledPage';

const guarded = (page: ReactNode) => <RequireSignIn>{page}</RequireSignIn>;

// Pages that later work fills in; each keeps its route and title.
const later: Array<[string, string]> = [
  ['/chat/:roomId', '聊天'],
  ['/settings', '设置'],
  ['/notifications', '通知'],
  ['/received-files', '已接收文件'],
  ['/profile', '我的'],
  ['/cloud', '云设备'],
  ['/assist', '开始协助'],
  ['/billing', '会员'],
  ['/orders', '消费记录'],
  ['/messages', '消息中心'],
  ['/realname', '实名认证'],
  ['/about', '关于'],
  ['/scan', '扫一扫'],
];
const afterAgentKeys: Array<[string, string]> = [
  ['/recent-chats', '最近聊天'],
  ['/membership-benefits', '会员权益'],
];

function AppRoutes() {
  const placeholders = (list: Array<[string, string]>) =>
    list.map(([path, title]) => <Route key={path} path={path} element={guarded(<Placeholder title={title} />)} />);
  return (
    <Routes>
      <Route path="/" element={<RootRedirect />} />
      <Route path="/login" element={<LoginPage />} />
      <Route path="/home" element={guarded(<HomePage />)} />
      <Route path="/session/:roomId" element={guarded(<SessionRoute />)} />
      <Route path="/controlled" element={guarded(<ControlledPage />)} />
      <Route path="/controlled/:roomId" element={guarded(<ControlledPage />)} />
      {placeholders(later.slice(0, 2))}
      <Route path="/device/:deviceId" element={guarded(<DeviceDetailPage />)} />
      {placeholders(later.slice(2))}
      <Route path="/ai-coding" element={guarded(<AgentKeysPage />)} />
      {placeholders(afterAgentKeys)}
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

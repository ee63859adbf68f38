import type { ReactNode } from 'react';
import { Navigate } from 'react-router-dom';
import { useAuthStore } from '../../shared/auth/authStore';
import { routes } from '../../shared/lib/routes';

/** Renders its page while a token is held; otherwise replaces the location with "/login". */
export function RequireSignIn({ children }: { children: ReactNode }) {
  const token = useAuthStore((s) => s.accessToken);
  return token ? <>{children}</> : <Navigate to={routes.login} replace />;
}

export function RootRedirect() {
  const token = useAuthStore((s) => s.accessToken);
  return <Navigate to={token ? routes.home : routes.login} replace />;
}

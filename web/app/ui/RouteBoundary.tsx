// Catches what a route's page throws while rendering, so one failing screen shows its error
// and a way out instead of leaving the whole app blank. Leaving the path clears the error.
import { Component, type ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { errorText } from '../../shared/lib/errorText';
import { routes } from '../../shared/lib/routes';

interface CatcherProps {
  path: string;
  onHome: () => void;
  children: ReactNode;
}

interface CatcherState {
  path: string;
  error: string | null;
}

class Catcher extends Component<CatcherProps, CatcherState> {
  override state: CatcherState = { path: this.props.path, error: null };

  static getDerivedStateFromProps(props: CatcherProps, state: CatcherState): Partial<CatcherState> | null {
    return props.path === state.path ? null : { path: props.path, error: null };
  }

  static getDerivedStateFromError(e: unknown): Partial<CatcherState> {
    return { error: errorText(e) || '未知错误' };
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="velk-app-light flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center" role="alert" data-testid="route-error">
        <h1 className="velk-l-title">页面出错了</h1>
        <p className="velk-l-row-meta break-all" data-testid="route-error-text">{error}</p>
        <div className="mt-2 flex gap-3">
          <button type="button" className="velk-l-btn-secondary" data-testid="route-error-home" onClick={this.props.onHome}>
            返回首页
          </button>
          <button type="button" className="velk-l-btn-primary" data-testid="route-error-reload" onClick={() => window.location.reload()}>
            重新加载
          </button>
        </div>
      </div>
    );
  }
}

export function RouteBoundary({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  return (
    <Catcher path={pathname} onHome={() => navigate(routes.root)}>
      {children}
    </Catcher>
  );
}

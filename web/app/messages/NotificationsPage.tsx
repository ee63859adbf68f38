import { useNavigate } from 'react-router-dom';
import { serverTextOr } from '../../shared/lib/failureText';
import { useLoadedList } from '../../shared/lib/useLoadedList';
import { PageFrame } from '../../shared/ui/PageFrame';
import { detailText, loadNotifications, notificationLabel, type ServiceNotification } from './notifications';
import { routes } from '../../shared/lib/routes';

export function NotificationsPage() {
  const navigate = useNavigate();
  const { items, loading, error, reload } = useLoadedList<ServiceNotification>(loadNotifications, (e) => serverTextOr(e, '加载失败'));

  return (
    <PageFrame
      title="通知"
      onBack={() => navigate(routes.home)}
      right={
        <button type="button" className="text-[15px]" onClick={() => void reload()}>
          刷新
        </button>
      }
    >
      <p className="velk-l-row-meta mt-3">账号相关安全事件：会话开始/结束、紧急断开等。审计保留 180 天。</p>
      {error && <div className="velk-l-alert velk-l-alert-err mt-3">{error}</div>}
      {loading && <p className="velk-l-row-meta mt-3">加载中…</p>}
      {!loading && !error && items.length === 0 && (
        <div className="velk-l-empty">
          <div className="velk-l-empty-title">暂无通知</div>
        </div>
      )}
      <div className="mt-3 space-y-3">
        {items.map((n) => {
          const { label, tone } = notificationLabel(n.eventType);
          const at = Date.parse(n.eventAt);
          const detail = detailText(n.detail);
          return (
            <div key={n.id} className="velk-l-card p-4" data-testid="notification">
              <div className="flex items-center justify-between gap-2">
                <span className={`text-[14px] font-semibold ${tone === 'red' ? 'text-red-600' : 'text-[var(--velk-light-secondary)]'}`}>{label}</span>
                <span className="velk-l-row-meta">{Number.isFinite(at) ? new Date(at).toLocaleString() : n.eventAt}</span>
              </div>
              {detail && <div className="velk-l-row-meta mt-1 break-all">{detail}</div>}
              {n.sessionId && <div className="velk-l-row-meta mt-1 break-all font-mono">session: {n.sessionId}</div>}
            </div>
          );
        })}
      </div>
    </PageFrame>
  );
}

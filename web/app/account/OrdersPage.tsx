import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { stampAccount } from '../../shared/auth/accountKeys';
import { serverTextOr } from '../../shared/lib/failureText';
import { PageFrame } from '../../shared/ui/PageFrame';
import { applyPaidOrder, fetchOrder } from './billing';
import { formatFen, localDateTime } from './membership';
import { channelName, clearOrderHistory, orderStatusName, readOrderHistory, updateOrderStatus } from './orders';
import { routes } from '../../shared/lib/routes';

interface Queried {
  busy?: boolean;
  status?: string;
  paidAt?: string | null;
  error?: string;
}

export function OrdersPage() {
  const navigate = useNavigate();
  const [orders, setOrders] = useState(() => [...readOrderHistory()].sort((a, b) => b.createdAt - a.createdAt));
  const [queried, setQueried] = useState<Record<string, Queried>>({});
  const patch = (no: string, q: Queried) => setQueried((all) => ({ ...all, [no]: { ...all[no], ...q } }));

  const clear = () => {
    if (!window.confirm('确认清空所有本地订单记录？')) return;
    clearOrderHistory();
    setOrders([]);
  };
  const query = async (no: string) => {
    patch(no, { busy: true, error: undefined });
    const stamp = stampAccount();
    try {
      const answer = await fetchOrder(no);
      if (answer?.status) updateOrderStatus(no, answer.status, stamp.owner);
      if (answer?.status === 'paid') await applyPaidOrder(answer, stamp);
      patch(no, { busy: false, status: answer?.status, paidAt: answer?.paidAt ?? null });
    } catch (e) {
      patch(no, { busy: false, error: serverTextOr(e, '查询失败') });
    }
  };

  return (
    <PageFrame
      title="消费历史"
      right={
        orders.length > 0 ? (
          <button type="button" className="text-[15px]" onClick={clear}>
            清空
          </button>
        ) : undefined
      }
    >
      {orders.length === 0 ? (
        <div className="velk-l-empty">
          <div className="velk-l-empty-title">暂无订单记录</div>
          <button type="button" className="velk-l-btn-primary mt-5" onClick={() => navigate(routes.billing)}>
            去购买会员
          </button>
        </div>
      ) : (
        <div className="mt-3 space-y-3">
          {orders.map((o) => {
            const q = queried[o.outTradeNo] ?? {};
            const status = q.status ?? o.lastStatus;
            return (
              <div key={o.outTradeNo} className="velk-l-card space-y-1 p-4" data-testid="order">
                <div className="flex items-center justify-between gap-2">
                  <span className="velk-l-row-title truncate">{o.planName}</span>
                  <span className="font-semibold">{formatFen(o.amountFen)}</span>
                </div>
                <div className="velk-l-row-meta">
                  {channelName(o.channel)} · {localDateTime(o.createdAt)}
                </div>
                <div className="velk-l-row-meta break-all font-mono">{o.outTradeNo}</div>
                <div className="flex items-center justify-between pt-1">
                  <span className={`velk-l-chip ${status === 'paid' ? 'velk-l-chip-on' : 'velk-l-chip-off'}`} data-testid="order-status">
                    {orderStatusName(status)}
                  </span>
                  <button type="button" className="velk-l-link text-[13px]" disabled={q.busy} onClick={() => void query(o.outTradeNo)}>
                    {q.busy ? '查询中…' : '查询状态'}
                  </button>
                </div>
                {q.paidAt && <div className="velk-l-row-meta">支付时间：{localDateTime(q.paidAt)}</div>}
                {q.error && <div className="text-[13px] text-red-600">{q.error}</div>}
              </div>
            );
          })}
        </div>
      )}
    </PageFrame>
  );
}

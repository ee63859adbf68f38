import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { stampAccount, stillSignedIn, type AccountStamp } from '../../shared/auth/accountKeys';
import { useAuthStore } from '../../shared/auth/authStore';
import { copyText } from '../../shared/lib/copyText';
import { isWebAddress, openNewWindow } from '../../shared/lib/outsideWindow';
import { serverTextOr } from '../../shared/lib/failureText';
import { addLocalMessage } from '../../shared/messages/localMessages';
import { PageFrame } from '../../shared/ui/PageFrame';
import { applyPaidOrder, createAlipayOrder, createWechatOrder, fetchPlans, watchOrder, type OrderEnd, type Plan } from './billing';
import { formatFen, localDate } from './membership';
import { appendOrder, type PayChannel } from './orders';
import { routes } from '../../shared/lib/routes';

type Note = { tone: 'error' | 'info'; text: string } | null;

const channels: Array<[PayChannel, string]> = [
  ['wechat', '微信支付'],
  ['alipay', '支付宝'],
];

export function BillingPage() {
  const navigate = useNavigate();
  const user = useAuthStore((s) => s.user);
  const [plans, setPlans] = useState<Plan[] | null>(null);
  const [loadError, setLoadError] = useState('');
  const [channel, setChannel] = useState<PayChannel>('wechat');
  const [ordering, setOrdering] = useState<string | null>(null);
  const [codeUrl, setCodeUrl] = useState('');
  const [note, setNote] = useState<Note>(null);
  const watches = useRef<Array<() => void>>([]);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    fetchPlans().then(
      (p) => live.current && setPlans(p),
      (e) => {
        if (!live.current) return;
        setLoadError(serverTextOr(e, '加载失败'));
        setPlans([]);
      },
    );
    return () => {
      live.current = false;
      watches.current.forEach((stop) => stop());
    };
  }, []);

  const ended = (no: string, stamp: AccountStamp) => async (end: OrderEnd) => {
    if (end.status === 'paid') {
      await applyPaidOrder(end.answer, stamp);
      addLocalMessage('billing', '支付成功', `单号 ${no}`, stamp.owner);
      if (live.current) setNote({ tone: 'info', text: '支付成功，会员权益已更新' });
    } else if (live.current) {
      setNote({ tone: 'error', text: `订单${end.status === 'failed' ? '失败' : '已过期'}` });
    }
  };
  // An order answered after the page closed is not watched: nothing would stop the watch.
  const watch = (no: string, stamp: AccountStamp) => {
    if (live.current) watches.current.push(watchOrder(no, ended(no, stamp)));
  };

  const order = async (plan: Plan) => {
    setOrdering(plan.code);
    setNote(null);
    // The order is the account's that placed it, and only the page it was placed on acts on it.
    const stamp = stampAccount();
    const here = () => live.current && stillSignedIn(stamp);
    const price = formatFen(plan.amountFen);
    const record = (no: string, via: string) => {
      appendOrder(
        { outTradeNo: no, planCode: plan.code, planName: plan.name, amountFen: plan.amountFen, channel, createdAt: Date.now() },
        stamp.owner,
      );
      addLocalMessage('billing', `${via}下单成功`, `${plan.name} · ${price} · 单号 ${no}`, stamp.owner);
    };
    try {
      if (channel === 'wechat') {
        const r = await createWechatOrder(plan.code);
        record(r.outTradeNo, '微信');
        if (!here()) return;
        setCodeUrl(r.codeUrl);
        watch(r.outTradeNo, stamp);
        setNote({ tone: 'info', text: '已下单，请复制链接到微信扫一扫；完成后自动刷新会员' });
      } else {
        const r = await createAlipayOrder(plan.code);
        record(r.outTradeNo, '支付宝');
        if (!here()) return;
        watch(r.outTradeNo, stamp);
        // The service's answer is outside input: only a web address is opened or copied.
        if (!isWebAddress(r.payUrl)) setNote({ tone: 'error', text: '支付链接无效' });
        else if (openNewWindow(r.payUrl)) setNote({ tone: 'info', text: '已打开支付宝，完成支付后返回 App 将自动刷新会员' });
        else {
          await copyText(r.payUrl);
          if (here()) setNote({ tone: 'info', text: '支付链接已复制；完成后返回将自动刷新会员' });
        }
      }
    } catch (e) {
      if (here()) setNote({ tone: 'error', text: serverTextOr(e, '下单失败') });
    } finally {
      if (live.current) setOrdering(null);
    }
  };

  const copyCode = async () =>
    setNote({ tone: 'info', text: (await copyText(codeUrl)) ? '微信支付链接已复制到剪贴板' : '复制失败' });

  return (
    <PageFrame title="会员套餐">
      <div className="mt-3 space-y-4">
        {user && (
          <div className="velk-l-card p-4" data-testid="billing-current">
            <div className="velk-l-row-meta">当前会员</div>
            <div className="mt-1 text-[17px] font-semibold">
              {user.membershipTier || 'free'}
              {user.membershipExpireAt && <span className="velk-l-row-meta ml-2">至 {localDate(user.membershipExpireAt)}</span>}
            </div>
          </div>
        )}
        <div>
          <span className="velk-l-label">支付渠道</span>
          <div className="velk-l-segment">
            {channels.map(([c, label]) => (
              <button key={c} type="button" className={`velk-l-segment-item ${channel === c ? 'velk-l-segment-item-on' : ''}`} onClick={() => setChannel(c)}>
                {label}
              </button>
            ))}
          </div>
          <button type="button" className="velk-l-link velk-l-row-meta mt-2" onClick={() => navigate(routes.membership)}>
            查看会员权益对比
          </button>
        </div>
        {note && (
          <div className={`velk-l-alert ${note.tone === 'error' ? 'velk-l-alert-err' : 'bg-blue-50 text-blue-700'}`} data-testid="billing-note">
            {note.text}
          </div>
        )}
        {codeUrl && (
          <div className="velk-l-card space-y-2 p-4" data-testid="billing-wechat">
            <div className="velk-l-row-title">微信支付链接</div>
            <div className="break-all font-mono text-[12px]">{codeUrl}</div>
            <button type="button" className="velk-l-btn-secondary" onClick={() => void copyCode()}>
              复制链接
            </button>
            <p className="velk-l-row-meta">请复制链接后在微信中打开完成支付。</p>
          </div>
        )}
        {plans === null && <p className="velk-l-row-meta">套餐加载中…</p>}
        {loadError && <div className="velk-l-alert velk-l-alert-err">{loadError}</div>}
        {plans !== null && !loadError && plans.length === 0 && <p className="velk-l-row-meta">暂无可购买的套餐</p>}
        {plans?.map((p) => (
          <div key={p.code} className="velk-l-card space-y-1 p-4" data-testid="plan">
            <div className="flex items-baseline justify-between">
              <span className="velk-l-row-title">{p.name}</span>
              <span className="text-[20px] font-semibold">{formatFen(p.amountFen)}</span>
            </div>
            {p.desc && <p className="velk-l-row-meta">{p.desc}</p>}
            <p className="velk-l-row-meta">有效期 {p.durationDays} 天</p>
            <button
              type="button"
              className="velk-l-btn-primary mt-2 w-full"
              data-testid="plan-buy"
              disabled={ordering !== null}
              onClick={() => void order(p)}
            >
              {ordering === p.code ? '下单中…' : `${channel === 'wechat' ? '微信' : '支付宝'}支付 ${formatFen(p.amountFen)}`}
            </button>
          </div>
        ))}
        <button type="button" className="velk-l-link velk-l-row-meta" onClick={() => navigate(routes.orders)}>
          查看消费历史
        </button>
      </div>
    </PageFrame>
  );
}

// Health, TURN, legal documents, notifications, agent keys, payments and real-name checks.
import { createHash } from 'node:crypto';
import { fail, obj, str } from './http.ts';
import { token, uuid } from './ids.ts';
import { answer, type Router } from './router.ts';
import { isReleasePlatform } from './state.ts';

/** The beginning of every agent key; the page's build setting names the same text. */
export const AGENT_KEY_PREFIX = 'zkagent_';

const PLANS = [
  { code: 'pro_month', name: '专业版 · 月', amountFen: 2800, desc: '高帧率、多屏与文件传输', durationDays: 30 },
  { code: 'pro_year', name: '专业版 · 年', amountFen: 26800, desc: '全年畅享全部功能', durationDays: 365 },
];

export function miscRoutes(r: Router): void {
  r.add('GET', '/healthz', () => ({ ok: true }));

  // No TURN server runs here: the answer names none, so sessions stay on loopback.
  r.add('GET', '/api/turn/credentials', (ctx) => {
    ctx.account();
    return { iceServers: [] };
  });

  r.add('GET', '/api/legal/docs/:slug', () => fail(404, 'no such document'));

  // The maker's web host: the app's update manifest per platform (no sign-in).
  r.add('GET', '/releases/mobile/:platform/latest.json', (ctx) => {
    const p = ctx.params.platform;
    if (!isReleasePlatform(p)) fail(404, 'no such platform');
    return ctx.state.releases[p as 'ios' | 'android'];
  });

  r.add('GET', '/api/notifications', (ctx) => {
    const a = ctx.account();
    const items = [...ctx.state.sessions.values()]
      .filter((s) => s.controllerAccountId === a.id)
      .slice(-50)
      .reverse()
      .map((s) =>
        s.endedAt
          ? { id: `${s.sessionId}:end`, eventType: 'session.ended_by_user', eventAt: new Date(s.endedAt).toISOString(), sessionId: s.sessionId, detail: { reason: '用户结束会话', deviceId: s.deviceId } }
          : { id: s.sessionId, eventType: 'session.started', eventAt: new Date(s.startedAt).toISOString(), sessionId: s.sessionId, detail: { deviceId: s.deviceId } },
      );
    return { items };
  });

  r.add('GET', '/api/notifications/unread-count', (ctx) => {
    const a = ctx.account();
    const since = Number(ctx.query.get('sinceMs') ?? '0');
    if (!Number.isFinite(since)) fail(400, 'sinceMs must be a number');
    const count = [...ctx.state.sessions.values()].filter((s) => s.controllerAccountId === a.id && s.startedAt > since).length;
    return { count };
  });

  r.add('GET', '/api/agent-keys', (ctx) => {
    const a = ctx.account();
    return {
      items: [...ctx.state.agentKeys.values()].filter((k) => k.accountId === a.id).map(({ accountId: _, hash: _h, ...k }) => k),
    };
  });

  r.add('POST', '/api/agent-keys', (ctx) => {
    const a = ctx.account();
    const b = obj(ctx.body);
    const days = Number(b.days ?? 90);
    if (!Number.isInteger(days) || days < 1 || days > 365) fail(400, 'days must be 1 to 365');
    const id = uuid();
    const now = Date.now();
    const plaintext = token(AGENT_KEY_PREFIX);
    ctx.state.agentKeys.set(id, {
      id,
      accountId: a.id,
      label: str(b.label) || 'mobile',
      prefix: plaintext.slice(0, AGENT_KEY_PREFIX.length + 4),
      hash: createHash('sha256').update(plaintext).digest('hex'),
      createdAt: new Date(now).toISOString(),
      expiresAt: new Date(now + days * 86_400_000).toISOString(),
      revokedAt: null,
    });
    // Keys of accounts without a verified real name only read.
    return answer(201, { id, plaintext, restricted: a.realnameStatus !== 'verified' });
  });

  r.add('DELETE', '/api/agent-keys/:id', (ctx) => {
    const a = ctx.account();
    const k = ctx.state.agentKeys.get(ctx.params.id);
    if (!k || k.accountId !== a.id) fail(404, 'agent key not found');
    k.revokedAt ??= new Date().toISOString();
    return answer(200, { ok: true });
  });

  r.add('GET', '/api/payments/plans', () => ({ items: PLANS }));

  const orders = new Map<string, { accountId: string; plan: (typeof PLANS)[number] }>();
  const order = (accountId: string, planCode: string) => {
    const plan = PLANS.find((p) => p.code === planCode);
    if (!plan) fail(400, 'unknown plan');
    const outTradeNo = `T${Date.now()}${Math.floor(Math.random() * 1e6)}`;
    orders.set(outTradeNo, { accountId, plan: plan! });
    return outTradeNo;
  };
  r.add('POST', '/api/payments/wechat/native', (ctx) => {
    const no = order(ctx.account().id, str(obj(ctx.body).planCode));
    return { outTradeNo: no, codeUrl: `weixin://wxpay/bizpayurl?pr=${no}` };
  });
  r.add('POST', '/api/payments/alipay/page', (ctx) => {
    const no = order(ctx.account().id, str(obj(ctx.body).planCode));
    return { outTradeNo: no, payUrl: `https://pay.example.invalid/${no}` };
  });
  r.add('GET', '/api/payments/orders/:outTradeNo', (ctx) => {
    const a = ctx.account();
    const o = orders.get(ctx.params.outTradeNo);
    if (!o || o.accountId !== a.id) fail(404, 'order not found');
    a.membershipTier = 'pro';
    a.membershipExpireAt = new Date(Date.now() + o!.plan.durationDays * 86_400_000).toISOString();
    return { status: 'paid', membershipTier: a.membershipTier, membershipExpireAt: a.membershipExpireAt };
  });

  r.add('GET', '/api/realname/status', (ctx) => {
    const a = ctx.account();
    return { status: a.realnameStatus, provider: { mode: 'devkit', ready: true }, verifiedAt: a.realnameVerifiedAt ?? null };
  });
  r.add('POST', '/api/realname/verify', (ctx) => {
    const a = ctx.account();
    const b = obj(ctx.body);
    if (!str(b.realName).trim() || !/^\d{17}[\dX]$/.test(str(b.idCard))) fail(400, '身份信息格式不正确');
    a.realnameStatus = 'verified';
    a.realnameVerifiedAt = new Date().toISOString();
    return { status: 'verified' };
  });
}

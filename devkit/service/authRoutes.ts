// Sign-in, registration, codes, second factor, tokens and the refresh cookie.
import { fail, obj, str } from './http.ts';
import { digits, token } from './ids.ts';
import { answer, type Ctx, type Router } from './router.ts';
import { checkPassword, type Account, type State } from './state.ts';

export const REFRESH_COOKIE = 'tv_refresh';
const CODE_TTL_MS = 10 * 60_000;
const PHONE_RE = /^1[3-9]\d{9}$/;
const USERNAME_RE = /^[a-z][a-z0-9_]{1,31}$/;
/** The terms a new account or a code sign-in must have agreed to. */
export const CONSENT_VERSION = 'v1.2';

function checkConsent(b: Record<string, unknown>): void {
  if (str(b.consentVersion) !== CONSENT_VERSION) fail(400, '请先同意用户协议与隐私政策');
}

export function userRecord(a: Account) {
  return {
    id: a.id,
    phone: a.phone,
    realnameStatus: a.realnameStatus,
    membershipTier: a.membershipTier,
    membershipExpireAt: a.membershipExpireAt,
    username: a.username,
    email: a.email,
    ...(a.displayName ? { displayName: a.displayName } : {}),
  };
}

export function issueAccess(state: State, accountId: string): string {
  const t = token('at_');
  state.accessTokens.set(t, { accountId, expiresAt: Date.now() + state.accessTtlMs });
  return t;
}

/** A new refresh token of `family` (one per sign-in), set as the cookie. */
function issueRefresh(ctx: Ctx, accountId: string, family: string): void {
  const refresh = token('rt_');
  ctx.state.refreshTokens.set(refresh, { accountId, family, expiresAt: Date.now() + ctx.state.refreshTtlMs });
  ctx.setCookie(refreshCookie(refresh, ctx.state.refreshTtlMs));
}

function signIn(ctx: Ctx, a: Account) {
  issueRefresh(ctx, a.id, token('rf_'));
  return { accessToken: issueAccess(ctx.state, a.id), user: userRecord(a) };
}

// As a production service on another site than the page sets it: the browser sees a third-party
// cookie (no Partitioned attribute), kept across restarts by its Max-Age.
export const refreshCookie = (value: string, maxAgeMs: number) =>
  `${REFRESH_COOKIE}=${value}; HttpOnly; Secure; SameSite=None; Path=/api/auth; Max-Age=${Math.floor(maxAgeMs / 1000)}`;

function secondFactorOr(ctx: Ctx, a: Account) {
  if (!a.requires2fa) return signIn(ctx, a);
  const ticket = token('tf_');
  const code = digits(6);
  ctx.state.twoFactorTickets.set(ticket, { accountId: a.id, code, expiresAt: Date.now() + CODE_TTL_MS });
  ctx.state.recordCode('2fa', a.username, code);
  log(`2fa code for ${a.username}: ${code}`);
  return { requires2fa: true, twoFactorTicket: ticket };
}

const log = (line: string) => console.log(`[devkit] ${line}`);

function checkCode(state: State, kind: 'sms' | 'email', to: string, code: string): void {
  const sent = state.lastCode(kind, to);
  if (!sent || sent.code !== code || Date.now() - sent.at > CODE_TTL_MS) fail(400, '验证码错误或已过期');
  sent.code = ''; // one use
}

export function authRoutes(r: Router): void {
  r.add('POST', '/api/auth/login', (ctx) => {
    const b = obj(ctx.body);
    const a = ctx.state.findAccount(str(b.account));
    if (!a || !checkPassword(str(b.password), a.passwordHash)) fail(400, '账号或密码错误');
    return secondFactorOr(ctx, a!);
  });

  r.add('POST', '/api/auth/sms/send', (ctx) => {
    const phone = str(obj(ctx.body).phone);
    if (!PHONE_RE.test(phone)) fail(400, '手机号格式不正确');
    const code = digits(6);
    ctx.state.recordCode('sms', phone, code);
    log(`sms code for ${phone}: ${code}`);
    return answer(200, { ok: true });
  });

  r.add('POST', '/api/auth/sms/verify', (ctx) => {
    const b = obj(ctx.body);
    const phone = str(b.phone);
    checkConsent(b);
    checkCode(ctx.state, 'sms', phone, str(b.code));
    const a = ctx.state.findAccount(phone) ?? ctx.state.addAccount({ username: `p${phone}`, phone });
    return secondFactorOr(ctx, a);
  });

  r.add('POST', '/api/auth/email/send', (ctx) => {
    const email = str(obj(ctx.body).email).trim().toLowerCase();
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) fail(400, '邮箱格式不正确');
    const code = digits(6);
    ctx.state.recordCode('email', email, code);
    log(`e-mail code for ${email}: ${code}`);
    return answer(200, { ok: true });
  });

  r.add('POST', '/api/auth/email/verify', (ctx) => {
    const b = obj(ctx.body);
    const email = str(b.email).trim().toLowerCase();
    checkConsent(b);
    checkCode(ctx.state, 'email', email, str(b.code));
    const a = ctx.state.findAccount(email) ?? ctx.state.addAccount({ username: `e${digits(8)}`, email });
    return secondFactorOr(ctx, a);
  });

  r.add('POST', '/api/auth/2fa/verify', (ctx) => {
    const b = obj(ctx.body);
    const t = ctx.state.twoFactorTickets.get(str(b.ticket));
    if (!t || t.expiresAt < Date.now()) fail(400, '验证已过期，请重新登录');
    if (t!.code !== str(b.code)) fail(400, '动态验证码错误');
    ctx.state.twoFactorTickets.delete(str(b.ticket));
    return signIn(ctx, ctx.state.accounts.get(t!.accountId)!);
  });

  r.add('GET', '/api/auth/captcha', (ctx) => {
    const id = token('cp_');
    const text = Array.from(digits(4), (d) => 'ABCDEFGHJK'[Number(d)]).join('');
    ctx.state.captchas.set(id, text);
    ctx.state.recordCode('captcha', id, text);
    const svg =
      `<svg xmlns="http://www.w3.org/2000/svg" width="112" height="48"><rect width="112" height="48" fill="#f5f4f1"/>` +
      `<text x="56" y="32" font-family="monospace" font-size="24" text-anchor="middle" fill="#171717">${text}</text></svg>`;
    return { captchaId: id, image: `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}` };
  });

  r.add('POST', '/api/auth/register', (ctx) => {
    const b = obj(ctx.body);
    const username = str(b.username);
    if (!USERNAME_RE.test(username)) fail(400, '用户名须字母开头，2–32 位，仅字母数字下划线');
    if (str(b.password).length < 6) fail(400, '密码至少 6 位');
    checkConsent(b);
    const expected = ctx.state.captchas.get(str(b.captchaId));
    ctx.state.captchas.delete(str(b.captchaId));
    if (!expected || expected.toLowerCase() !== str(b.captchaCode).toLowerCase()) fail(400, '图形验证码错误');
    if (ctx.state.findAccount(username)) fail(409, '用户名已被占用');
    const email = str(b.email).trim().toLowerCase() || null;
    if (email && ctx.state.findAccount(email)) fail(409, '邮箱已被占用');
    ctx.state.addAccount({ username, email }, str(b.password));
    return answer(201, { ok: true });
  });

  // Every refresh replaces the cookie; a replaced one presented again revokes its whole family.
  r.add('POST', '/api/auth/refresh', (ctx) => {
    const value = ctx.cookies()[REFRESH_COOKIE] ?? '';
    const entry = ctx.state.refreshTokens.get(value);
    const replaced = ctx.state.replacedRefresh.get(value);
    if (replaced) ctx.state.revokeRefreshFamily(replaced);
    const a = entry && entry.expiresAt > Date.now() ? ctx.state.accounts.get(entry.accountId) : undefined;
    if (!entry || !a) fail(401, '登录已过期');
    ctx.state.refreshTokens.delete(value);
    ctx.state.replacedRefresh.set(value, entry!.family);
    issueRefresh(ctx, a!.id, entry!.family);
    return { accessToken: issueAccess(ctx.state, a!.id), user: userRecord(a!) };
  });

  r.add('GET', '/api/auth/me', (ctx) => ({ user: userRecord(ctx.account()) }));

  // Ends the sign-in the cookie belongs to: also the cookie a refresh gave in its place, should that
  // answer still be on its way to the phone.
  r.add('POST', '/api/auth/logout', (ctx) => {
    ctx.account();
    const value = ctx.cookies()[REFRESH_COOKIE] ?? '';
    const family = ctx.state.refreshTokens.get(value)?.family ?? ctx.state.replacedRefresh.get(value);
    if (family) ctx.state.revokeRefreshFamily(family);
    const bearer = ctx.req.headers.authorization?.slice(7);
    if (bearer) ctx.state.revokeAccess(bearer);
    ctx.setCookie(refreshCookie('', 0));
    return answer(200, { ok: true });
  });

  r.add('POST', '/api/auth/logout-all', (ctx) => {
    const a = ctx.account();
    for (const [k, v] of ctx.state.accessTokens) if (v.accountId === a.id) ctx.state.revokeAccess(k);
    for (const [k, v] of ctx.state.refreshTokens) if (v.accountId === a.id) ctx.state.refreshTokens.delete(k);
    ctx.setCookie(refreshCookie('', 0));
    return answer(200, { ok: true });
  });
}

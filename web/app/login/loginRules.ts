// Sign-in page rules: identifiers, form completeness, validation and error texts.
import { ApiError, messageOfBody } from '../../shared/api/apiError';

export const USERNAME_RE = /^[a-zA-Z][a-zA-Z0-9_]{1,31}$/;
export const PHONE_RE = /^1[3-9]\d{9}$/;
export const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const CONSENT_VERSION = 'v1.2';
export const CODE_COOLDOWN_S = 60;

export type Mode = 'login' | 'register' | 'otp';

export type Identifier = { kind: 'phone'; value: string } | { kind: 'email'; value: string } | null;

export function classifyIdentifier(text: string): Identifier {
  const v = text.trim();
  if (PHONE_RE.test(v)) return { kind: 'phone', value: v };
  if (v.includes('@') && v.includes('.')) return { kind: 'email', value: v };
  return null;
}

export const digitsOnly = (s: string, max = 6): string => s.replace(/\D/g, '').slice(0, max);

export interface LoginFields {
  identifier: string;
  code: string;
  account: string;
  password: string;
  confirm: string;
  email: string;
  captchaText: string;
  captchaId: string | null;
  agreed: boolean;
}

/** The form before anything is typed. */
export const emptyFields: LoginFields = Object.freeze({
  identifier: '',
  code: '',
  account: '',
  password: '',
  confirm: '',
  email: '',
  captchaText: '',
  captchaId: null,
  agreed: false,
});

export function formComplete(mode: Mode, f: LoginFields): boolean {
  if (mode === 'otp') return classifyIdentifier(f.identifier) !== null && /^\d{6}$/.test(f.code) && f.agreed;
  if (mode === 'login') return f.account.trim().length >= 2 && f.password.length >= 6;
  return (
    USERNAME_RE.test(f.account) &&
    f.password.length >= 6 &&
    f.confirm === f.password &&
    f.agreed &&
    f.captchaText.length >= 3
  );
}

/** The first failing registration check, in the page's order, or null. */
export function registrationError(f: LoginFields): string | null {
  if (!USERNAME_RE.test(f.account)) return '用户名须字母开头，2–32 位，仅字母数字下划线';
  if (f.password.length < 6) return '密码至少 6 位';
  if (!f.agreed) return '请先勾选同意用户协议与隐私政策';
  if (f.confirm !== f.password) return '两次输入的密码不一致';
  if (f.email.trim() && !EMAIL_RE.test(f.email.trim())) return '邮箱格式不正确';
  if (!f.captchaId || f.captchaText.length < 3) return '请填写图形验证码';
  return null;
}

export function codeError(code: string, betaCode: string): string | null {
  if (/^\d{6}$/.test(code)) return null;
  return '请输入 6 位验证码' + (betaCode ? `（公测 ${betaCode}）` : '');
}

/** The text to show for a failed sign-in step. */
export function signInErrorText(error: unknown, fallback: string, apiBase: string, betaCode: string): string {
  const unreachable = `无法连接服务器（${apiBase}）`;
  if (error instanceof ApiError) {
    const body = error.body as { error?: { message?: unknown } } | null;
    const fromBody = body && typeof body === 'object' ? body.error?.message : undefined;
    if (typeof fromBody === 'string' && fromBody) return fromBody;
    const text = error.message || fallback;
    if (text.includes('Failed to fetch') || text.includes('网络错误')) {
      return unreachable + (betaCode ? `。公测可直接填验证码 ${betaCode} 再试。` : '');
    }
    return text;
  }
  const m = (error as { message?: unknown } | null)?.message;
  const text = typeof m === 'string' && m ? m : error != null ? String(error) : fallback;
  if (text.includes('Failed to fetch')) return unreachable;
  return text || fallback;
}

export type SignInOutcome =
  | { kind: 'twoFactor'; ticket: string }
  | { kind: 'session'; token: string; user: Record<string, unknown> }
  | { kind: 'none' };

export function readSignInAnswer(answer: unknown): SignInOutcome {
  if (!answer || typeof answer !== 'object') return { kind: 'none' };
  const a = answer as Record<string, unknown>;
  if (a.requires2fa === true && typeof a.twoFactorTicket === 'string' && a.twoFactorTicket) {
    return { kind: 'twoFactor', ticket: a.twoFactorTicket };
  }
  if (typeof a.accessToken === 'string' && a.accessToken && a.user && typeof a.user === 'object') {
    return { kind: 'session', token: a.accessToken, user: a.user as Record<string, unknown> };
  }
  return { kind: 'none' };
}

/**
 * A second-factor refusal saying the ticket is no longer good (it ran out, or was used): the code
 * field cannot help any more, a new sign-in does.
 */
export function isTicketGone(e: unknown): boolean {
  if (!(e instanceof ApiError) || e.status < 400 || e.status > 499) return false;
  return /过期|重新登录|expired/i.test(messageOfBody(e.body) ?? '');
}

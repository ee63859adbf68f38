// The sign-in page's flows: codes, code sign-in, password sign-in, registration, second factor, captcha.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { getApiBase } from '../../shared/api/apiBase';
import { api } from '../../shared/api/client';
import { useAuthStore, type User } from '../../shared/auth/authStore';
import { buildConfig } from '../../shared/lib/config';
import {
  classifyIdentifier,
  CODE_COOLDOWN_S,
  codeError,
  CONSENT_VERSION,
  isTicketGone,
  readSignInAnswer,
  registrationError,
  signInErrorText,
  emptyFields,
  type LoginFields,
  type Mode,
} from './loginRules';
import { useMounted } from '../../shared/lib/useMounted';
import { routes } from '../../shared/lib/routes';

export function useSignIn() {
  const navigate = useNavigate();
  const beta = buildConfig.betaCode;
  const [mode, setModeState] = useState<Mode>('login');
  const [fields, setFields] = useState<LoginFields>(emptyFields);
  const [ticket, setTicket] = useState<string | null>(null);
  const [totp, setTotp] = useState('');
  const [error, setError] = useState('');
  const [info, setInfo] = useState('');
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const [cooldown, setCooldown] = useState(0);
  const [registered, setRegistered] = useState(false);
  const [captchaImage, setCaptchaImage] = useState<string | null>(null);
  const live = useMounted();
  // Each flow's number: a flow left by "返回登录" (or replaced) neither signs in nor shows its failure.
  const flow = useRef(0);

  useEffect(() => {
    if (cooldown <= 0) return;
    const timer = setTimeout(() => setCooldown((s) => s - 1), 1000);
    return () => clearTimeout(timer);
  }, [cooldown]);

  const set = useCallback((patch: Partial<LoginFields>) => setFields((f) => ({ ...f, ...patch })), []);
  const errText = (e: unknown, fallback: string) => signInErrorText(e, fallback, getApiBase(), beta);

  const loadCaptcha = useCallback(async () => {
    try {
      const c = await api.get<{ captchaId?: string; image?: string } | null>('/api/auth/captcha');
      if (!live()) return;
      setFields((f) => ({ ...f, captchaId: c?.captchaId ?? null, captchaText: '' }));
      setCaptchaImage(c?.image ?? null);
    } catch (e) {
      if (live()) setError(errText(e, '验证码加载失败'));
    }
  }, []);

  const setMode = (m: Mode) => {
    setError('');
    if (m === 'register') {
      setRegistered(false);
      void loadCaptcha();
    }
    if (m === 'otp') setRegistered(false);
    setModeState(m);
  };

  const apply = (answer: unknown) => {
    const outcome = readSignInAnswer(answer);
    if (outcome.kind === 'twoFactor') {
      setTicket(outcome.ticket);
      setInfo('请输入验证器动态码');
    } else if (outcome.kind === 'session') {
      useAuthStore.getState().setSession(outcome.token, outcome.user as User);
      navigate(routes.home, { replace: true });
    }
  };

  const run = async (fallback: string, body: (current: () => boolean) => Promise<void>) => {
    const mine = ++flow.current;
    const current = () => live() && flow.current === mine;
    setError('');
    setBusy(true);
    try {
      await body(current);
    } catch (e) {
      if (current()) setError(errText(e, fallback));
    } finally {
      if (current()) setBusy(false);
    }
  };

  /** Leaves the second factor for the sign-in form: the ticket is dropped. */
  const dropTicket = () => {
    setTicket(null);
    setTotp('');
    setInfo('');
  };
  const backToSignIn = () => {
    flow.current += 1;
    dropTicket();
    setError('');
    setBusy(false);
  };

  const sendCode = async () => {
    setError('');
    const id = classifyIdentifier(fields.identifier);
    if (!id) return setError('请输入 11 位手机号或邮箱');
    setSending(true);
    try {
      if (id.kind === 'phone') await api.post('/api/auth/sms/send', { phone: id.value, scene: 'login' });
      else await api.post('/api/auth/email/send', { email: id.value });
      if (!live()) return;
      setCooldown(CODE_COOLDOWN_S);
      setInfo('验证码已发送。' + (beta ? `公测请填 ${beta}` : ''));
    } catch (e) {
      if (!live()) return;
      setError(errText(e, beta ? `发送失败，可直接填写 ${beta}` : '发送失败'));
      if (beta) setInfo(`通道未开通时直接填 ${beta} 即可注册/登录`);
    } finally {
      if (live()) setSending(false);
    }
  };

  const codeSignIn = () => {
    const id = classifyIdentifier(fields.identifier);
    if (!id) return setError('请输入 11 位手机号或邮箱');
    const bad = codeError(fields.code, beta);
    if (bad) return setError(bad);
    if (!fields.agreed) return setError('请先勾选同意用户协议与隐私政策');
    return run('登录失败', async (current) => {
      const answer =
        id.kind === 'phone'
          ? await api.post('/api/auth/sms/verify', { phone: id.value, code: fields.code, consentVersion: CONSENT_VERSION })
          : await api.post('/api/auth/email/verify', {
              email: id.value.toLowerCase(),
              code: fields.code,
              consentVersion: CONSENT_VERSION,
            });
      if (current()) apply(answer);
    });
  };

  const passwordSignIn = () => {
    const account = fields.account.trim();
    if (account.length < 2) return setError('请输入账号（用户名 / 手机号 / 邮箱）');
    if (fields.password.length < 6) return setError('密码至少 6 位');
    return run('登录失败', async (current) => {
      const answer = await api.post('/api/auth/login', { account, password: fields.password });
      if (current()) apply(answer);
    });
  };

  const register = () => {
    const bad = registrationError(fields);
    if (bad) return setError(bad);
    const username = fields.account.toLowerCase();
    const email = fields.email.trim();
    return run('注册失败', async () => {
      try {
        await api.post('/api/auth/register', {
          username,
          password: fields.password,
          ...(email ? { email } : {}),
          captchaId: fields.captchaId,
          captchaCode: fields.captchaText,
          consentVersion: CONSENT_VERSION,
        });
      } catch (e) {
        void loadCaptcha();
        throw e;
      }
      setFields((f) => ({ ...f, account: username, password: '', confirm: '', captchaText: '' }));
      setInfo('');
      setRegistered(true);
      setModeState('login');
    });
  };

  const verifyTwoFactor = () => {
    if (!ticket || !/^\d{6}$/.test(totp)) return;
    return run('验证失败', async (current) => {
      let answer: unknown;
      try {
        answer = await api.post('/api/auth/2fa/verify', { ticket, code: totp });
      } catch (e) {
        // The service no longer takes the ticket: only a new sign-in helps, so the form comes back.
        if (current() && isTicketGone(e)) dropTicket();
        throw e;
      }
      if (current()) apply(answer);
    });
  };

  const submit = () => (mode === 'otp' ? codeSignIn() : mode === 'login' ? passwordSignIn() : register());

  return {
    mode, setMode, fields, set, ticket, totp, setTotp, error, setError, info, busy, sending, cooldown,
    registered, setRegistered, captchaImage, loadCaptcha, sendCode, submit, verifyTwoFactor, backToSignIn, beta,
  };
}

import type { useSignIn } from './useSignIn';
import { digitsOnly } from './loginRules';

type SignIn = ReturnType<typeof useSignIn>;

export function OtpFields({ s }: { s: SignIn }) {
  const { fields } = s;
  return (
    <>
      <div>
        <label className="velk-l-label" htmlFor="login-identifier">手机号 / 邮箱</label>
        <input
          id="login-identifier"
          data-testid="login-identifier"
          className="velk-l-input"
          placeholder="11 位手机号或邮箱"
          autoComplete="username"
          value={fields.identifier}
          onChange={(e) => s.set({ identifier: e.target.value })}
        />
      </div>
      <div>
        <label className="velk-l-label" htmlFor="login-code">验证码</label>
        <div className="flex gap-2">
          <input
            id="login-code"
            data-testid="login-code"
            className="velk-l-input"
            placeholder="6 位"
            inputMode="numeric"
            autoComplete="one-time-code"
            value={fields.code}
            onChange={(e) => s.set({ code: digitsOnly(e.target.value) })}
          />
          <button
            type="button"
            data-testid="login-send-code"
            className="velk-l-btn-secondary shrink-0 whitespace-nowrap"
            disabled={s.sending || s.cooldown > 0}
            onClick={() => void s.sendCode()}
          >
            {s.cooldown > 0 ? `${s.cooldown}s` : '获取验证码'}
          </button>
        </div>
      </div>
    </>
  );
}

export function AccountFields({
  s,
  keepSignedIn,
  setKeepSignedIn,
}: {
  s: SignIn;
  keepSignedIn: boolean;
  setKeepSignedIn: (v: boolean) => void;
}) {
  const { fields, mode } = s;
  const register = mode === 'register';
  return (
    <>
      <div>
        <label className="velk-l-label" htmlFor="login-account">{register ? '用户名' : '账号'}</label>
        <input
          id="login-account"
          data-testid="login-account"
          className="velk-l-input"
          placeholder={register ? '字母开头，2–32 位' : '用户名 / 手机号 / 邮箱'}
          autoComplete="username"
          autoCapitalize="off"
          value={fields.account}
          onChange={(e) => s.set({ account: e.target.value })}
        />
      </div>
      {register && (
        <div>
          <label className="velk-l-label" htmlFor="login-email">
            邮箱 <span className="text-[var(--velk-light-muted)]">选填</span>
          </label>
          <input
            id="login-email"
            className="velk-l-input"
            type="email"
            placeholder="可选，方便找回与登录"
            value={fields.email}
            onChange={(e) => s.set({ email: e.target.value })}
          />
        </div>
      )}
      <div>
        <label className="velk-l-label" htmlFor="login-password">密码</label>
        <input
          id="login-password"
          data-testid="login-password"
          className="velk-l-input"
          type="password"
          placeholder="至少 6 位"
          autoComplete={register ? 'new-password' : 'current-password'}
          value={fields.password}
          onChange={(e) => s.set({ password: e.target.value })}
        />
      </div>
      {register && (
        <>
          <div>
            <label className="velk-l-label" htmlFor="login-confirm">确认密码</label>
            <input
              id="login-confirm"
              className="velk-l-input"
              type="password"
              placeholder="再次输入密码"
              autoComplete="new-password"
              value={fields.confirm}
              onChange={(e) => s.set({ confirm: e.target.value })}
            />
          </div>
          <div>
            <label className="velk-l-label" htmlFor="login-captcha">图形验证 · 证明你是真人</label>
            <div className="flex gap-2">
              <input
                id="login-captcha"
                className="velk-l-input"
                placeholder="图中字符"
                maxLength={8}
                autoCapitalize="off"
                value={fields.captchaText}
                onChange={(e) => s.set({ captchaText: e.target.value.slice(0, 8) })}
              />
              <button
                type="button"
                title="点击刷新"
                className="velk-l-btn-secondary h-12 w-28 shrink-0 overflow-hidden p-0"
                onClick={() => void s.loadCaptcha()}
              >
                {s.captchaImage ? <img src={s.captchaImage} alt="" className="h-full w-full object-contain" /> : '加载中'}
              </button>
            </div>
          </div>
        </>
      )}
      {mode === 'login' && (
        <div className="flex items-center justify-between text-[13px]">
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={keepSignedIn} onChange={(e) => setKeepSignedIn(e.target.checked)} />
            保持登录状态
          </label>
          <button
            type="button"
            data-testid="login-forgot"
            className="velk-l-link"
            onClick={() => {
              s.setMode('otp');
              s.setRegistered(false);
            }}
          >
            忘记密码？
          </button>
        </div>
      )}
    </>
  );
}

export function ConsentRow({
  agreed,
  onChange,
  onOpen,
}: {
  agreed: boolean;
  onChange: (v: boolean) => void;
  onOpen: (slug: string, title: string) => void;
}) {
  return (
    <label className="flex items-start gap-2 text-[13px] text-[var(--velk-light-secondary)]">
      <input type="checkbox" data-testid="login-consent" className="mt-1" checked={agreed} onChange={(e) => onChange(e.target.checked)} />
      <span>
        我已阅读并同意
        <button type="button" className="velk-l-link" onClick={() => onOpen('yonghuxieyi', '用户协议')}>
          用户协议
        </button>
        与
        <button type="button" className="velk-l-link" onClick={() => onOpen('yinsi', '隐私政策')}>
          隐私政策
        </button>
      </span>
    </label>
  );
}

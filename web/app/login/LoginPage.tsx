import { useState } from 'react';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { BrandMark } from '../../shared/ui/BrandMark';
import { IconPadlock } from '../../shared/ui/icons';
import { DocViewer } from './DocViewer';
import { digitsOnly, formComplete } from './loginRules';
import { AccountFields, ConsentRow, OtpFields } from './LoginFields';
import { useSignIn } from './useSignIn';

export function LoginPage() {
  const { t } = useI18n();
  const s = useSignIn();
  const [doc, setDoc] = useState<{ slug: string; title: string } | null>(null);
  const [keepSignedIn, setKeepSignedIn] = useState(true);
  const { mode, fields } = s;
  const segment = (m: 'login' | 'register', label: string) => (
    <button
      type="button"
      data-testid={`mode-${m}`}
      className={`velk-l-segment-item ${mode === m ? 'velk-l-segment-item-on' : ''}`}
      onClick={() => s.setMode(m)}
    >
      {label}
    </button>
  );

  return (
    <div
      className="velk-app-light flex min-h-0 flex-1 flex-col items-center overflow-y-auto px-5"
      style={{ paddingTop: 'calc(32px + var(--velk-sat))', paddingBottom: 'calc(24px + var(--velk-sab))' }}
    >
      <BrandMark size={56} rounded={16} />
      <div className="mt-3 text-[28px] font-bold">{t('brand.name')}</div>
      <div className="velk-l-row-meta mt-1 text-center">{t('brand.slogan')}</div>
      <span className="velk-l-chip mt-2">公测</span>

      <div className="velk-l-card mt-6 w-full max-w-[400px] flex-none p-5">
        {s.ticket ? (
          <form
            className="space-y-3"
            onSubmit={(e) => {
              e.preventDefault();
              void s.verifyTwoFactor();
            }}
          >
            <label className="velk-l-label flex items-center gap-1">
              <IconPadlock size={16} /> 动态验证码
            </label>
            <input
              className="velk-l-input"
              inputMode="numeric"
              autoComplete="one-time-code"
              data-testid="totp"
              value={s.totp}
              onChange={(e) => s.setTotp(digitsOnly(e.target.value))}
            />
            {s.info && <div className="velk-l-alert velk-l-alert-ok" data-testid="login-info">{s.info}</div>}
            {s.error && <div className="velk-l-alert velk-l-alert-err" data-testid="login-error">{s.error}</div>}
            <button type="submit" className="velk-l-btn-primary w-full" disabled={s.busy || s.totp.length !== 6}>
              {s.busy ? t('common.loading') : '验证并登录'}
            </button>
            <div className="velk-l-row-meta text-center">
              <button type="button" className="velk-l-link" data-testid="totp-back" onClick={s.backToSignIn}>
                返回登录
              </button>
            </div>
          </form>
        ) : (
          <form
            className="space-y-3"
            onSubmit={(e) => {
              e.preventDefault();
              void s.submit();
            }}
          >
            <div className="velk-l-segment">
              {segment('login', '登录')}
              {segment('register', '注册')}
            </div>
            {mode === 'login' && s.registered && <div className="velk-l-alert velk-l-alert-ok">注册成功，请登录</div>}
            {mode === 'otp' ? (
              <OtpFields s={s} />
            ) : (
              <AccountFields s={s} keepSignedIn={keepSignedIn} setKeepSignedIn={setKeepSignedIn} />
            )}
            {mode !== 'login' && (
              <ConsentRow
                agreed={fields.agreed}
                onChange={(agreed) => s.set({ agreed })}
                onOpen={(slug, title) => setDoc({ slug, title })}
              />
            )}
            {s.info && <div className="velk-l-alert velk-l-alert-ok" data-testid="login-info">{s.info}</div>}
            {s.error && <div className="velk-l-alert velk-l-alert-err" data-testid="login-error">{s.error}</div>}
            <button
              type="submit"
              data-testid="login-submit"
              className="velk-l-btn-primary w-full"
              disabled={s.busy || !formComplete(mode, fields)}
            >
              {s.busy ? t('common.loading') : mode === 'register' ? '注册' : '登录'}
            </button>
            <div className="velk-l-row-meta text-center">
              {mode === 'register' && (
                <>
                  已经有账户了吗？
                  <button type="button" className="velk-l-link" onClick={() => s.setMode('login')}>
                    点击此处登录
                  </button>
                </>
              )}
              {mode === 'login' && (
                <>
                  还没有账户？
                  <button type="button" className="velk-l-link" onClick={() => s.setMode('register')}>
                    点击此处注册
                  </button>
                </>
              )}
              {mode === 'otp' && s.beta && <>公测验证码可填 {s.beta}</>}
            </div>
          </form>
        )}
      </div>
      {doc && <DocViewer slug={doc.slug} title={doc.title} onClose={() => setDoc(null)} />}
    </div>
  );
}

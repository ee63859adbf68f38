import { useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { signOutEverywhere, signOutEverywhereFailure } from '../account/signOut';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { errorText } from '../../shared/lib/errorText';
import { describeControlledStatus, type ControlledStatus } from './controlledStatus';
import { setPermission, toggleControlledMode, type Permission, type SelfDevice } from './settingsActions';
import { FlashLine, Section, Switch, useFlash } from './settingsUi';
import { controlledRoute, routes } from '../../shared/lib/routes';
import { useMounted } from '../../shared/lib/useMounted';

export const SECURITY_MESSAGE_MS = 2_500;
export const CONTROLLED_MESSAGE_MS = 4_000;

export interface SecurityTabProps {
  self: SelfDevice | null;
  onSelf(self: SelfDevice): void;
  controlled: ControlledStatus | null;
  onControlled(status: ControlledStatus): void;
}

const STEPS = ['打开上方开关', '系统设置 → 无障碍 → 开启 Telvane', '允许「录屏/投射」弹窗', '回首页 →「进入被控等待」→ 电脑端连接本设备'];

export function SecurityTab({ self, onSelf, controlled, onControlled }: SecurityTabProps) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [updating, setUpdating] = useState(false);
  const [message, showMessage] = useFlash();
  const [switching, setSwitching] = useState(false);
  const [controlledMessage, showControlled] = useFlash();

  // Sign-out everywhere: this phone leaves only once the service confirmed; a failure stays shown.
  const [leaving, setLeaving] = useState(false);
  const leavingNow = useRef(false);
  const [leaveError, setLeaveError] = useState<string | null>(null);
  const mounted = useMounted();

  const logoutAll = async () => {
    if (leavingNow.current) return;
    leavingNow.current = true;
    setLeaving(true);
    setLeaveError(null);
    try {
      await signOutEverywhere();
    } catch (e) {
      setLeaveError(signOutEverywhereFailure(e));
      return;
    } finally {
      leavingNow.current = false;
      setLeaving(false);
    }
    // Left meanwhile: the sign-in guard has gone to the sign-in page already, or another account is here.
    if (mounted()) navigate(routes.login, { replace: true });
  };
  const confirmLogoutAll = () => {
    if (window.confirm(t('settings.logoutAllConfirm'))) void logoutAll();
  };

  const permission = async (field: Permission, value: boolean) => {
    if (!self || updating) return;
    const before = self;
    onSelf({ ...self, [field]: value });
    setUpdating(true);
    try {
      await setPermission(self.id, field, value);
      showMessage({ type: 'success', text: '设置已更新' }, SECURITY_MESSAGE_MS);
    } catch (e) {
      onSelf(before);
      showMessage({ type: 'error', text: errorText(e) || '更新失败' }, SECURITY_MESSAGE_MS);
    } finally {
      setUpdating(false);
    }
  };

  const toggle = async () => {
    if (!controlled || switching) return;
    setSwitching(true);
    try {
      const r = await toggleControlledMode(controlled);
      onControlled(r.status);
      showControlled({ type: r.ok ? 'success' : 'error', text: r.message }, CONTROLLED_MESSAGE_MS);
    } finally {
      setSwitching(false);
    }
  };

  const capture = (s: ControlledStatus) => (s.captureRunning ? '采集中' : s.captureReady ? '已授权' : '待授权');

  return (
    <div className="space-y-3">
      <Section title={t('settings.logoutAll')} hint={t('settings.logoutAllHint')}>
        <button
          type="button"
          className="velk-l-btn-secondary text-red-600"
          data-testid="settings-logout-all"
          disabled={leaving}
          onClick={confirmLogoutAll}
        >
          {leaving ? '正在退出…' : t('settings.logoutAll')}
        </button>
        {leaveError && (
          <div className="velk-l-alert velk-l-alert-err flex items-center justify-between gap-2" role="alert" data-testid="settings-logout-all-error">
            <span className="min-w-0 break-words">{leaveError}</span>
            <button type="button" className="velk-l-link shrink-0" disabled={leaving} onClick={() => void logoutAll()}>
              {t('common.retry')}
            </button>
          </div>
        )}
      </Section>
      <Section>
        <Switch
          label="同账号控制"
          checked={self?.allowSameAccountControl ?? false}
          disabled={!self || updating}
          testId="settings-allow-same-account"
          onChange={(v) => void permission('allowSameAccountControl', v)}
        />
        <Switch
          label="远程协助"
          checked={self?.allowStrangerAssist ?? false}
          disabled={!self || updating}
          testId="settings-allow-stranger"
          onChange={(v) => void permission('allowStrangerAssist', v)}
        />
      </Section>
      <Section>
        <Switch label="被控模式" checked={controlled?.enabled ?? false} disabled={!controlled || switching} testId="settings-controlled" onChange={() => void toggle()} />
        <FlashLine flash={controlledMessage} testId="settings-controlled-message" />
        {controlled && (
          <dl className="space-y-1 text-[13px]" data-testid="settings-controlled-status">
            {(
              [
                ['状态', describeControlledStatus(controlled)],
                ['平台', `${controlled.platform} · ${controlled.platformSupported ? '支持' : '受限'}`],
                ['无障碍', controlled.a11yReady ? '已开启' : '未开启'],
                ['录屏', capture(controlled)],
                ['最近帧', controlled.lastFrame ? `${controlled.lastFrame.width}×${controlled.lastFrame.height}` : null],
              ] as Array<[string, string | null]>
            )
              .filter(([, v]) => v)
              .map(([k, v]) => (
                <div key={k} className="flex gap-3">
                  <dt className="w-16 shrink-0 text-[var(--velk-light-muted)]">{k}</dt>
                  <dd>{v}</dd>
                </div>
              ))}
          </dl>
        )}
        <ol className="velk-l-row-meta list-decimal space-y-1 pl-5">
          {STEPS.map((s) => (
            <li key={s}>{s}</li>
          ))}
        </ol>
        {controlled?.enabled && (
          <button type="button" className="velk-l-btn-secondary" onClick={() => navigate(controlledRoute('pending'))}>
            进入被控等待
          </button>
        )}
      </Section>
      <FlashLine flash={message} testId="settings-security-message" />
    </div>
  );
}

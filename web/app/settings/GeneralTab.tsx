import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { probeTurnHealth } from '../../media/turnHealth';
import type { DeviceInfo } from '../../shared/device/identity';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { locales } from '../../shared/i18n/translate';
import { errorText } from '../../shared/lib/errorText';
import { clearFileErrorLog, inboxModeText, readFileErrorLog, writeFileInboxMode } from '../../shared/settings/fileErrorLog';
import { saveForceRelayPref, useForceRelayPref } from '../../shared/settings/relayPref';
import { defaultPreset, readAutoClipboard, readAutoUpdate, readClipAutoSaveImage, readFileInboxMode, settingKeys, writeBoolSetting, AUTO_UPDATE_KEY, type FileInboxMode } from '../../shared/settings/settings';
import { errorLogLines, relayLine, saveDeviceName } from './settingsActions';
import { FlashLine, Section, Segment, Switch, useFlash } from './settingsUi';
import { resetSeenTips } from '../../shared/settings/tips';
import { routes } from '../../shared/lib/routes';
import { symbolIcon } from '../../shared/ui/SymbolIcon';

export const NAME_MESSAGE_MS = 2_500;
export const TIPS_MESSAGE_MS = 2_000;

export interface GeneralTabProps {
  info: DeviceInfo | null;
  serverId: string | null;
  name: string;
  onName(name: string): void;
  onSaved(): void;
}

export function GeneralTab({ info, serverId, name, onName, onSaved }: GeneralTabProps) {
  const { t, locale, setLocale } = useI18n();
  const navigate = useNavigate();
  const [saving, setSaving] = useState(false);
  const [flash, showFlash] = useFlash();
  const [autoRegister, setAutoRegister] = useState(true);
  const [autoUpdate, setAutoUpdate] = useState(readAutoUpdate);
  const [autoClip, setAutoClip] = useState(readAutoClipboard);
  const [clipImage, setClipImage] = useState(readClipAutoSaveImage);
  const forceRelay = useForceRelayPref();
  const [probing, setProbing] = useState(false);
  const [probe, setProbe] = useState('');
  const [inboxMode, setInboxMode] = useState<FileInboxMode>(readFileInboxMode);
  const [errorLog, setErrorLog] = useState(readFileErrorLog);

  const save = async () => {
    setSaving(true);
    try {
      await saveDeviceName(name, serverId);
      showFlash({ type: 'success', text: '设备名称已保存' }, NAME_MESSAGE_MS);
      onSaved();
    } catch (e) {
      showFlash({ type: 'error', text: errorText(e) || '保存失败' }, NAME_MESSAGE_MS);
    } finally {
      setSaving(false);
    }
  };
  const runProbe = async () => {
    setProbing(true);
    try {
      setProbe(relayLine(await probeTurnHealth()));
    } catch (e) {
      setProbe(`检测失败: ${errorText(e)}`);
    } finally {
      setProbing(false);
    }
  };
  const bool = (key: string, set: (v: boolean) => void) => (v: boolean) => {
    writeBoolSetting(key, v);
    set(v);
  };

  return (
    <div className="space-y-3">
      <Section title={t('settings.language')} hint={t('settings.languageHint')}>
        <div className="flex flex-wrap gap-2">
          {locales.map((l) => (
            <button
              key={l.code}
              type="button"
              data-testid={`locale-${l.code}`}
              className={`rounded-full px-4 py-1.5 text-[14px] ${locale === l.code ? 'bg-[#171717] text-white' : 'bg-[var(--velk-light-hairline)]'}`}
              onClick={() => setLocale(l.code)}
            >
              {l.nativeLabel}
            </button>
          ))}
        </div>
      </Section>
      <Section title={t('settings.ai')} hint={t('settings.aiHint')}>
        <button type="button" className="velk-l-btn-secondary" onClick={() => navigate(routes.agentKeys)}>
          {t('settings.ai')}
        </button>
      </Section>
      <Section title="设备名称">
        <div className="flex gap-2">
          <input className="velk-l-input flex-1" data-testid="settings-device-name" placeholder="输入设备名称" value={name} onChange={(e) => onName(e.target.value)} />
          <button type="button" className="velk-l-btn-primary shrink-0" data-testid="settings-device-name-save" disabled={saving || !name.trim()} onClick={() => void save()}>
            {saving ? '保存中...' : '保存'}
          </button>
        </div>
        <FlashLine flash={flash} testId="settings-name-message" />
      </Section>
      <Section>
        <Switch label="自动重注册" checked={autoRegister} onChange={setAutoRegister} />
        <Switch label="自动更新" checked={autoUpdate} onChange={bool(AUTO_UPDATE_KEY, setAutoUpdate)} testId="settings-auto-update" />
      </Section>
      <Section hint={defaultPreset.hint}>
        <Switch label={t('settings.clipboard')} hint={t('settings.clipboardHint')} checked={autoClip} onChange={bool(settingKeys.autoClipboard, setAutoClip)} testId="settings-auto-clipboard" />
        <Switch label="图片自动保存" hint="高级 · 收到电脑剪贴板图片时写入 本机收件箱" checked={clipImage} onChange={bool(settingKeys.clipAutoSaveImage, setClipImage)} testId="settings-clip-image" />
      </Section>
      <Section>
        <Switch
          label="强制中转"
          hint="高级 · 默认走直连，弱网再开"
          checked={forceRelay}
          testId="settings-force-relay"
          onChange={(v) => {
            saveForceRelayPref(v);
          }}
        />
        <button type="button" className="velk-l-btn-secondary" data-testid="settings-probe" disabled={probing} onClick={() => void runProbe()}>
          {probing ? '检测中…' : '检测中转服务'}
        </button>
        {probe && <ProbeLine text={probe} />}
      </Section>
      <Section title="文件接收目录">
        <Segment<FileInboxMode>
          items={[
            ['download', '系统下载'],
            ['appdata', '应用私有'],
          ]}
          value={inboxMode}
          onChange={(m) => {
            writeFileInboxMode(m);
            setInboxMode(m);
          }}
        />
        <p className="velk-l-row-meta" data-testid="settings-inbox-mode">
          当前：{inboxModeText(inboxMode)}
        </p>
        {errorLog.length > 0 && (
          <div className="space-y-1">
            <div className="flex items-center justify-between">
              <span className="velk-l-row-title">传输错误历史</span>
              <button
                type="button"
                className="velk-l-link text-[13px]"
                onClick={() => {
                  clearFileErrorLog();
                  setErrorLog([]);
                }}
              >
                清空
              </button>
            </div>
            {errorLogLines(errorLog).map((line, i) => (
              <p key={i} className="velk-l-row-meta break-words">
                {line}
              </p>
            ))}
          </div>
        )}
      </Section>
      <Section title="新手提示" hint="会话内用小「i」查看说明，不挤占界面。点下方可再次触发首次提示。">
        <button
          type="button"
          className="velk-l-btn-secondary"
          onClick={() => {
            resetSeenTips();
            showFlash({ type: 'success', text: '新手提示已重置' }, TIPS_MESSAGE_MS);
          }}
        >
          重置新手提示
        </button>
      </Section>
      {info && (
        <Section title="设备信息" testId="settings-device-info">
          <dl className="space-y-1 text-[13px]">
            {(
              [
                ['操作系统', info.os],
                ['系统版本', info.osVersion],
                ['应用版本', info.appVersion],
                ['设备 ID', info.hwFingerprint],
                ['服务器设备 ID', serverId],
              ] as Array<[string, string | null | undefined]>
            )
              .filter(([, v]) => v)
              .map(([k, v]) => (
                <div key={k} className="flex gap-3">
                  <dt className="w-24 shrink-0 text-[var(--velk-light-muted)]">{k}</dt>
                  <dd className="min-w-0 break-all">{v}</dd>
                </div>
              ))}
          </dl>
        </Section>
      )}
    </div>
  );
}

/** The probe's line; its leading mark drawn as an icon. */
function ProbeLine({ text }: { text: string }) {
  const m = /^(\S+) (.*)$/s.exec(text);
  const Icon = m ? symbolIcon(m[1]) : null;
  return (
    <p className="velk-l-row-meta flex items-start gap-1 break-words" data-testid="settings-probe-result">
      {Icon && m ? (
        <>
          <span className="sr-only">{m[1]} </span>
          <span className="mt-0.5 shrink-0" aria-hidden="true">
            <Icon size={14} />
          </span>
          <span className="min-w-0">{m[2]}</span>
        </>
      ) : (
        text
      )}
    </p>
  );
}

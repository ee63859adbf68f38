import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { getDeviceInfo, type DeviceInfo } from '../../shared/device/identity';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { ControlTab } from './ControlTab';
import type { ControlledStatus } from './controlledStatus';
import { GeneralTab } from './GeneralTab';
import { SecurityTab } from './SecurityTab';
import { loadSelfDevice, openingControlledStatus, type SelfDevice } from './settingsActions';
import { Segment } from './settingsUi';
import { ShortcutsTab } from './ShortcutsTab';

type Tab = 'general' | 'control' | 'security' | 'shortcuts';

export function SettingsPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [tab, setTab] = useState<Tab>('general');
  const [info, setInfo] = useState<DeviceInfo | null>(null);
  const [name, setName] = useState('');
  const [self, setSelf] = useState<SelfDevice | null>(null);
  const [controlled, setControlled] = useState<ControlledStatus | null>(null);

  const readInfo = useCallback(async () => {
    const d = await getDeviceInfo();
    setInfo({ ...d });
    return d;
  }, []);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const d = await readInfo();
        if (live) setName(d.deviceName);
      } catch (e) {
        console.error('Failed to load system info:', e);
      }
      try {
        const s = await loadSelfDevice();
        if (live) setSelf(s);
      } catch (e) {
        console.error('Failed to load system info:', e);
      }
      try {
        const c = await openingControlledStatus();
        if (live) setControlled(c);
      } catch (e) {
        console.error('Failed to load controlled status:', e);
      }
    })();
    return () => {
      live = false;
    };
  }, [readInfo]);

  return (
    <div className="velk-app-light flex min-h-0 flex-1 flex-col" data-testid="settings-page">
      <header className="velk-l-header-sm">
        <button type="button" className="velk-l-back w-14 shrink-0 text-[15px]" onClick={() => navigate(-1)}>
          ‹ {t('common.back')}
        </button>
        <h1 className="min-w-0 flex-1 truncate text-center text-[17px] font-semibold">{t('settings.title')}</h1>
        <span className="w-14 shrink-0" />
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-5" style={{ paddingBottom: 'calc(1.25rem + var(--velk-sab))' }}>
        <div className="sticky top-0 z-10 bg-[var(--velk-light-bg)] pb-3 pt-1">
          <Segment<Tab>
            items={[
              ['general', t('settings.general')],
              ['control', t('settings.control')],
              ['security', t('settings.security')],
              ['shortcuts', t('settings.shortcuts')],
            ]}
            value={tab}
            onChange={setTab}
          />
        </div>
        {tab === 'general' && (
          <GeneralTab info={info} serverId={self?.id ?? null} name={name} onName={setName} onSaved={() => void readInfo().catch(() => {})} />
        )}
        {tab === 'control' && <ControlTab />}
        {tab === 'security' && <SecurityTab self={self} onSelf={setSelf} controlled={controlled} onControlled={setControlled} />}
        {tab === 'shortcuts' && <ShortcutsTab />}
      </div>
    </div>
  );
}

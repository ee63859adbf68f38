import { useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import type { DeviceRecord } from '../../shared/device/identity';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { isDevToolsEnabled } from '../../shared/lib/devtools';
import { messageOr } from '../../shared/lib/failureText';
import { productInfo } from '../../shared/lib/config';
import { openExternal } from '../external';
import { addLocalMessage } from '../../shared/messages/localMessages';
import { IconRefresh } from '../../shared/ui/icons';
import { TabBar } from '../ui/TabBar';
import { readText } from '../../shared/lib/storage';
import { FP_KEY } from '../../shared/device/fingerprint';
import { AllDevicesView } from './AllDevicesView';
import { ConnectDialog } from './ConnectDialog';
import { DevSection } from './DevSection';
import { DeviceCard } from './DeviceCard';
import { splitDevices } from './deviceText';
import { PairSection } from './PairSection';
import { startControl } from './pairing';
import { deviceSessionPath } from './sessionAddress';
import { useHomeDevices } from './useHomeDevices';
import { PULL_TRIGGER, usePullToRefresh } from './usePullToRefresh';
import { wakeWolRecord } from './wol';
import { wakeFailureLine } from './wolFailure';
import { useMounted } from '../../shared/lib/useMounted';
import { deviceRoute } from '../../shared/lib/routes';

type WolTarget = { mac: string; broadcastAddr?: string };
interface WakeLine {
  device: DeviceRecord;
  target: WolTarget;
  ok: boolean;
  text: string;
}
const WAKE_OK_MS = 2_500;

export function HomePage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [query, setQuery] = useSearchParams();
  const home = useHomeDevices();
  const [showAll, setShowAll] = useState(false);
  const [connectOpen, setConnectOpen] = useState(false);
  const [openSections, setOpenSections] = useState({ online: true, offline: true });
  const [connecting, setConnecting] = useState<string | null>(null);
  const startingNow = useRef(false);
  const mounted = useMounted();
  const { pull, handlers } = usePullToRefresh(() => void home.refresh());

  useEffect(() => {
    if (query.get('assist') !== '1') return;
    setConnectOpen(true);
    const next = new URLSearchParams(query);
    next.delete('assist');
    setQuery(next, { replace: true });
  }, [query, setQuery]);

  const { self, others, online, offline } = splitDevices(home.devices, readText(FP_KEY));

  const open = async (d: DeviceRecord) => {
    if (d.onlineStatus !== 'online') {
      navigate(deviceRoute(d.id), { state: { device: d } });
      return;
    }
    // One start at a time: a tap on another card while one connects does nothing.
    if (startingNow.current) return;
    startingNow.current = true;
    home.setError('');
    setConnecting(d.id);
    try {
      const r = await startControl(d.id, mounted);
      if (mounted()) navigate(deviceSessionPath(r, d.os));
    } catch (e) {
      if (mounted()) home.setError(messageOr(e, '连接失败'));
    } finally {
      startingNow.current = false;
      if (mounted()) setConnecting(null);
    }
  };

  // A wake has its own line: the page's error line retries the device list, this one the wake.
  const [waking, setWaking] = useState(false);
  const wakingNow = useRef(false);
  const [wakeLine, setWakeLine] = useState<WakeLine | null>(null);
  const wakeTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(wakeTimer.current), []);
  const wake = async (d: DeviceRecord, target: WolTarget) => {
    if (wakingNow.current) return;
    wakingNow.current = true;
    clearTimeout(wakeTimer.current);
    setWaking(true);
    try {
      await wakeWolRecord(target);
      addLocalMessage('wol', 'WOL 已发送', d.deviceName);
      if (!mounted()) return;
      setWakeLine({ device: d, target, ok: true, text: `已向「${d.deviceName || '未命名设备'}」发送开机信号，请等待电脑开机…` });
      wakeTimer.current = setTimeout(() => setWakeLine(null), WAKE_OK_MS);
    } catch (e) {
      if (mounted()) setWakeLine({ device: d, target, ok: false, text: wakeFailureLine(e, '唤醒失败') });
    } finally {
      wakingNow.current = false;
      if (mounted()) setWaking(false);
    }
  };

  const cards = (list: DeviceRecord[]) =>
    list.map((d) => (
      <div key={d.id} className="mt-3">
        <DeviceCard device={d} connecting={connecting === d.id} onOpen={open} onWake={wake} />
      </div>
    ));
  const sectionHead = (key: 'online' | 'offline', label: string, count: number) => (
    <button
      type="button"
      className="velk-l-row-meta flex w-full items-center justify-between"
      onClick={() => setOpenSections((s) => ({ ...s, [key]: !s[key] }))}
    >
      <span>
        {label} {count}
      </span>
      <span>{openSections[key] ? '⌃' : '⌄'}</span>
    </button>
  );

  return (
    <div className="velk-app-light flex min-h-0 flex-1 flex-col" data-testid="home-page">
      <div
        className="min-h-0 flex-1 overflow-y-auto"
        style={{ paddingBottom: 'calc(96px + var(--velk-sab))' }}
        {...handlers}
      >
        {showAll ? (
          <AllDevicesView devices={home.devices} self={self} onBack={() => setShowAll(false)} />
        ) : (
          <>
            <header className="velk-l-header">
              <h1 className="velk-l-title">{t('home.title')}</h1>
              <div className="flex items-center gap-2">
                <button
                  type="button"
                  className="velk-l-icon-btn"
                  aria-label={t('common.refresh')}
                  disabled={home.loading}
                  onClick={() => void home.refresh()}
                >
                  <IconRefresh size={18} className={home.loading ? 'animate-spin' : ''} />
                </button>
                <button type="button" className="velk-l-chip" onClick={() => setShowAll(true)}>
                  {t('home.allDevices')}
                </button>
              </div>
            </header>
            {pull > 0 && (
              <div className="velk-l-row-meta flex items-end justify-center" style={{ height: pull }}>
                {t(pull >= PULL_TRIGGER ? 'common.releaseToRefresh' : 'common.pullToRefresh')}
              </div>
            )}
            {home.loading && home.devices.length === 0 && (
              <div className="flex justify-center py-8">
                <span className="h-6 w-6 animate-spin rounded-full border-2 border-[var(--velk-light-ink)] border-t-transparent" />
              </div>
            )}
            {wakeLine && (
              <div className="velk-l-section">
                <div
                  className={`velk-l-alert ${wakeLine.ok ? 'velk-l-alert-ok' : 'velk-l-alert-err'} flex items-center justify-between gap-2`}
                  role={wakeLine.ok ? 'status' : 'alert'}
                  data-testid="home-wake-line"
                >
                  <span className="min-w-0 whitespace-pre-line break-words">{wakeLine.text}</span>
                  {!wakeLine.ok && (
                    <button
                      type="button"
                      className="velk-l-link shrink-0"
                      disabled={waking}
                      onClick={() => void wake(wakeLine.device, wakeLine.target)}
                    >
                      {waking ? '发送中…' : t('common.retry')}
                    </button>
                  )}
                </div>
              </div>
            )}
            {home.error && (
              <div className="velk-l-section">
                <div className="velk-l-alert velk-l-alert-err flex items-center justify-between gap-2" data-testid="home-error">
                  <span className="min-w-0 break-words">{home.error}</span>
                  <button type="button" className="velk-l-link shrink-0" onClick={() => void home.refresh()}>
                    {t('common.retry')}
                  </button>
                </div>
              </div>
            )}
            <section className="velk-l-section">
              {sectionHead('online', t('home.onlineSection'), online.length)}
              {openSections.online &&
                (online.length === 0 ? (
                  <div className="velk-l-card velk-l-empty mt-3">
                    <div className="velk-l-empty-title">{t('home.emptyOnline')}</div>
                    <div className="velk-l-empty-desc">{t('home.emptyOnlineHint')}</div>
                  </div>
                ) : (
                  cards(online)
                ))}
            </section>
            {(offline.length > 0 || others.length === 0) && (
              <section className="velk-l-section">
                {sectionHead('offline', t('home.offlineSection'), offline.length)}
                {openSections.offline && cards(offline)}
                {openSections.offline && !home.loading && others.length === 0 && !home.error && (
                  <div className="velk-l-card velk-l-empty mt-3">
                    <div className="velk-l-empty-title">{t('home.emptyPc')}</div>
                    <div className="velk-l-empty-desc">{t('home.emptyPcHint')}</div>
                    <div className="mt-4 flex justify-center gap-2">
                      <button type="button" className="velk-l-btn-secondary" onClick={() => void home.resync()}>
                        {t('home.sync')}
                      </button>
                      <button type="button" className="velk-l-btn-secondary" onClick={() => void openExternal(productInfo.downloadUrl)}>
                        下载电脑端
                      </button>
                    </div>
                  </div>
                )}
              </section>
            )}
            {self && home.selfId && <PairSection selfId={home.selfId} onError={home.setError} />}
            {isDevToolsEnabled() && <DevSection />}
          </>
        )}
      </div>
      <TabBar badgeMe={home.unread} />
      {connectOpen && <ConnectDialog onClose={() => setConnectOpen(false)} />}
    </div>
  );
}

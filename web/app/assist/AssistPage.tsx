import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { cleanConnectInput } from '../devices/connect';
import { formatShortId, SHORT_ID_EXAMPLE } from '../devices/shortId';
import { useI18n } from '../../shared/i18n/I18nProvider';
import { useUnreadLocalMessages } from '../messages/useLocalMessages';
import { TabBar } from '../ui/TabBar';
import { ASSIST_MIN_INPUT, connectFromAssist } from './connectFlows';
import { CodeInput } from '../../shared/ui/CodeInput';
import { routes } from '../../shared/lib/routes';
import { useMounted } from '../../shared/lib/useMounted';

const grouped = (id: string) => (id.length === 9 ? formatShortId(id) : id);

export function AssistPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [query] = useSearchParams();
  const [deviceId, setDeviceId] = useState(() => grouped(query.get('id') ?? ''));
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [ok, setOk] = useState('');
  const [error, setError] = useState('');
  const unread = useUnreadLocalMessages();
  const mounted = useMounted();

  useEffect(() => {
    const id = query.get('id');
    if (id) setDeviceId(grouped(id));
  }, [query]);

  const ready =
    !busy && (cleanConnectInput(deviceId).length >= ASSIST_MIN_INPUT || cleanConnectInput(code).length >= ASSIST_MIN_INPUT);

  const connect = async () => {
    if (!ready) return;
    setBusy(true);
    setOk('');
    setError('');
    try {
      const path = await connectFromAssist(deviceId, code, t, setOk, mounted);
      // left while connecting: the user has given up on this session
      if (mounted()) navigate(path);
    } catch (e) {
      setOk('');
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };
  const onEnter = () => void connect();

  return (
    <div className="velk-app-light flex min-h-0 flex-1 flex-col" data-testid="assist-page">
      <div className="min-h-0 flex-1 overflow-y-auto" style={{ paddingBottom: 'calc(96px + var(--velk-sab))' }}>
        <header className="velk-l-header">
          <h1 className="velk-l-title">{t('assist.title')}</h1>
        </header>
        <section className="velk-l-section">
          <div className="velk-l-card space-y-4 p-5">
            <div>
              <h2 className="text-[17px] font-semibold">{t('assist.cardTitle')}</h2>
              <p className="velk-l-row-meta mt-1">{t('assist.cardDesc')}</p>
            </div>
            <label className="block">
              <span className="velk-l-label">{t('assist.deviceId')}</span>
              <CodeInput
                className="velk-l-input"
                testId="assist-device-id"
                placeholder={t('assist.deviceIdPh')}
                value={deviceId}
                onChange={setDeviceId}
                onEnter={onEnter}
              />
            </label>
            <label className="block">
              <span className="velk-l-label">{t('assist.verify')}</span>
              <CodeInput
                className="velk-l-input"
                testId="assist-code"
                placeholder={t('assist.verifyPh')}
                value={code}
                onChange={setCode}
                onEnter={onEnter}
              />
            </label>
            {ok && <div className="velk-l-alert velk-l-alert-ok">{ok}</div>}
            {error && (
              <div className="velk-l-alert velk-l-alert-err break-words" data-testid="assist-error">
                {error}
              </div>
            )}
            <button type="button" className="velk-l-btn-primary w-full" data-testid="assist-start" disabled={!ready} onClick={connect}>
              {busy ? t('assist.connecting') : t('assist.start')}
            </button>
            <div className="velk-l-row-meta flex justify-center gap-2">
              <button type="button" className="velk-l-link" onClick={() => navigate(routes.recentChats)}>
                {t('assist.recent')}
              </button>
              <span>·</span>
              <button type="button" className="velk-l-link" onClick={() => navigate(routes.home)}>
                {t('assist.myDevices')}
              </button>
            </div>
          </div>
          <p className="velk-l-row-meta mt-4 text-center">
            {formatShortId(SHORT_ID_EXAMPLE)}
            <br />
            {t('assist.footer')}
          </p>
        </section>
      </div>
      <TabBar badgeMe={unread} />
    </div>
  );
}

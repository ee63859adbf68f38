import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import { api } from '../../shared/api/client';
import { nativeClipboardWrite } from '../../shared/platform/commands';
import { FP_KEY } from '../../shared/device/fingerprint';
import { serverTextOr } from '../../shared/lib/failureText';
import { readText } from '../../shared/lib/storage';
import { addLocalMessage } from '../../shared/messages/localMessages';
import { OsIcon } from '../../shared/ui/OsIcon';
import { PageFrame } from '../../shared/ui/PageFrame';
import { DeviceInfoCard } from './DeviceInfoCard';
import { expiryText, isOnline } from './deviceText';
import { createPairCode, startControl, type PairCode } from './pairing';
import { deviceSessionPath } from './sessionAddress';
import { isDesktopOs } from '../../features/agent/agentKeyText';
import { formatShortId } from './shortId';
import { useDeviceDetail } from './useDeviceDetail';
import { useMounted } from '../../shared/lib/useMounted';
import { WolBindSection } from './WolBindSection';
import { resolveWolTarget, wakeBoundDevice, wakeWolRecord } from './wol';
import { wakeFailureLine } from './wolFailure';
import { routes } from '../../shared/lib/routes';

const DESKTOP_OS = new Set(['macos', 'windows', 'linux']);

async function copy(text: string): Promise<void> {
  try {
    await nativeClipboardWrite(text);
  } catch {
    await navigator.clipboard?.writeText(text);
  }
}

export function DeviceDetailPage() {
  const { deviceId = '' } = useParams();
  const navigate = useNavigate();
  const { device, loading, error, reload } = useDeviceDetail(deviceId);
  const [busy, setBusy] = useState<string | null>(null);
  const [line, setLine] = useState('');
  const [pair, setPair] = useState<PairCode | null>(null);
  const [access, setAccess] = useState<PairCode | null>(null);
  const [mac, setMac] = useState('');
  const [bc, setBc] = useState('');
  const [hasTarget, setHasTarget] = useState(false);
  const lineTimer = useRef<ReturnType<typeof setTimeout>>();
  const mounted = useMounted();
  useEffect(() => () => clearTimeout(lineTimer.current), []);

  const syncTarget = () => {
    if (!device) return;
    const t = resolveWolTarget(device.id, device.macAddress);
    setMac(t?.mac ?? '');
    setBc(t?.broadcastAddr ?? '');
    setHasTarget(!!t);
  };
  // Another computer or another MAC from the service, not every reload of the record: a reload
  // that lands while the user types would wipe the fields.
  const targetOf = device ? `${device.id}\n${device.macAddress ?? ''}` : '';
  // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the record's id and MAC only
  useEffect(syncTarget, [targetOf]);

  const home = () => navigate(routes.home, { replace: true });
  const frame = (body: ReactNode) => (
    <PageFrame
      title="设备大厅"
      onBack={home}
      right={
        <button type="button" className="velk-l-link text-[14px]" onClick={() => void reload()}>
          刷新
        </button>
      }
    >
      {body}
    </PageFrame>
  );

  if (!device) {
    if (loading) return frame(<div className="velk-l-row-meta mt-6 text-center">加载设备…</div>);
    return frame(
      <div className="velk-l-empty">
        <div className="velk-l-empty-desc">{error || '设备信息不可用'}</div>
        <button type="button" className="velk-l-btn-secondary mt-4" onClick={home}>
          返回首页
        </button>
      </div>,
    );
  }

  const own = !!device.hwFingerprint && device.hwFingerprint === readText(FP_KEY);
  const online = isOnline(device);
  const run = async (what: string, body: () => Promise<void>, fallback: string, textOf = serverTextOr) => {
    setBusy(what);
    setLine('');
    try {
      await body();
    } catch (e) {
      setLine(textOf(e, fallback));
    } finally {
      setBusy(null);
    }
  };
  const flash = (text: string, ms?: number) => {
    setLine(text);
    clearTimeout(lineTimer.current);
    if (ms) lineTimer.current = setTimeout(() => setLine(''), ms);
  };

  const wake = () =>
    run(
      'wake',
      async () => {
        const t = resolveWolTarget(device.id, device.macAddress);
        if (t) await wakeWolRecord({ mac: t.mac, broadcastAddr: t.broadcastAddr ?? bc });
        else await wakeBoundDevice(device.id);
        flash('已发送魔术包，请等待电脑开机…');
        addLocalMessage('wol', 'WOL 已发送', device.deviceName);
      },
      '唤醒失败',
      wakeFailureLine,
    );

  return frame(
    <div className="space-y-3 pt-3">
      <div className="velk-l-card flex items-center gap-3 p-4">
        <span className="flex h-12 w-12 items-center justify-center rounded-2xl bg-[#2f2c28] text-white">
          <OsIcon os={device.os} size={26} />
        </span>
        <div className="min-w-0 flex-1">
          <div className="velk-l-row-title truncate" data-testid="detail-name">{device.deviceName || '未命名设备'}</div>
          <div className="velk-l-row-meta flex flex-wrap items-center gap-1.5">
            <span className={online ? 'velk-dot-online' : 'velk-dot-offline'} />
            {online ? '在线' : '离线'}
            {own && <span className="velk-l-chip">本机</span>}
            {device.shortId && <span>#{formatShortId(device.shortId)}</span>}
          </div>
          {online && !own && <div className="velk-l-row-meta mt-1">点击下方进入桌面开始远控</div>}
        </div>
      </div>

      {error && (
        <div className="velk-l-alert velk-l-alert-err break-words" data-testid="detail-error">
          {error}
        </div>
      )}

      {own ? (
        <>
          <button
            type="button"
            className="velk-l-btn-primary w-full"
            disabled={busy === 'pair'}
            onClick={() =>
              run('pair', async () => {
                const p = await createPairCode(device.id);
                setPair(p);
                await copy(p.code).catch(() => {});
              }, '生成配对码失败')
            }
          >
            {busy === 'pair' ? '生成中…' : '生成配对码（供电脑控制本机）'}
          </button>
          {pair && (
            <div className="velk-l-card p-4 text-center">
              <div className="velk-l-row-meta flex justify-between">
                <span>配对码 · {expiryText(pair.expiresAt)}</span>
                <button type="button" className="velk-l-link" onClick={() => setPair(null)}>
                  关闭
                </button>
              </div>
              <div className="mt-2 font-mono text-[28px] font-semibold tracking-[0.3em]">{pair.code}</div>
              <div className="velk-l-row-meta">已尝试复制到剪贴板</div>
            </div>
          )}
          <div className="velk-l-card p-4">
            <div className="flex items-center justify-between">
              <span className="velk-l-row-title">临时访问码</span>
              <button
                type="button"
                className="velk-l-link text-[13px]"
                disabled={busy === 'access'}
                onClick={() =>
                  run('access', async () => {
                    const a = await api.post<PairCode>(`/api/devices/${encodeURIComponent(device.id)}/rotate-access-code`);
                    await copy(a.code).catch(() => {});
                    setAccess(a);
                  }, '生成临时码失败')
                }
              >
                {busy === 'access' ? '生成中…' : '生成 / 轮换'}
              </button>
            </div>
            <p className="velk-l-row-meta mt-1">6 位数字，约 5 分钟有效。对方连接时可能需要此码。</p>
            <div className="mt-2 font-mono text-[20px]">
              {access ? `${access.code} · ${expiryText(access.expiresAt)}` : '尚未生成'}
            </div>
          </div>
        </>
      ) : (
        <div className="space-y-2">
          <button
            type="button"
            data-testid="detail-connect"
            className="velk-l-btn-primary w-full"
            disabled={!online || busy === 'connect'}
            onClick={() =>
              run('connect', async () => {
                const r = await startControl(device.id, mounted);
                if (mounted()) navigate(deviceSessionPath(r, device.os));
              }, '启动控制失败')
            }
          >
            {!online ? '设备离线' : busy === 'connect' ? '连接中…' : '进入桌面'}
          </button>
          {isDesktopOs(device.os) && (
            <button type="button" className="velk-l-btn-secondary w-full" onClick={() => navigate(routes.agentKeys)}>
              AI Coding 设定
            </button>
          )}
          {!online && hasTarget && (
            <button type="button" className="velk-l-btn-secondary w-full" disabled={busy === 'wake'} onClick={wake}>
              {busy === 'wake' ? '发送中…' : '远程开机'}
            </button>
          )}
        </div>
      )}

      {line && <div className="velk-l-alert whitespace-pre-line" data-testid="detail-line">{line}</div>}

      {!own && DESKTOP_OS.has(device.os ?? '') && (
        <WolBindSection
          device={device}
          mac={mac}
          bc={bc}
          setMac={setMac}
          setBc={setBc}
          hasTarget={hasTarget}
          onChanged={syncTarget}
          onWake={wake}
          say={flash}
        />
      )}
      <DeviceInfoCard device={device} />
    </div>,
  );
}

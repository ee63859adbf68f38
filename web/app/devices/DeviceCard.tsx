import { useI18n } from '../../shared/i18n/I18nProvider';
import type { DeviceRecord } from '../../shared/device/identity';
import { OsIcon } from '../../shared/ui/OsIcon';
import { isOnline, lastOnlineText, osLabel, tileColour } from './deviceText';
import { formatShortId } from './shortId';
import { resolveWolTarget } from './wol';

export interface DeviceCardProps {
  device: DeviceRecord;
  connecting: boolean;
  onOpen(device: DeviceRecord): void;
  onWake(device: DeviceRecord, target: { mac: string; broadcastAddr?: string }): void;
}

export function DeviceCard({ device, connecting, onOpen, onWake }: DeviceCardProps) {
  const { t } = useI18n();
  const online = isOnline(device);
  const target = online ? null : resolveWolTarget(device.id, device.macAddress);
  const status = online ? t('common.online') : lastOnlineText(device.lastOnlineAt) || t('common.offline');
  return (
    <div className="relative">
      <button
        type="button"
        data-testid="device-card"
        data-device-id={device.id}
        className="velk-l-device-card w-full text-left"
        style={target ? { paddingRight: 96 } : undefined}
        disabled={connecting}
        onClick={() => onOpen(device)}
      >
        <span className="velk-l-device-thumb" style={{ background: tileColour(device), color: online ? '#fff' : '#5c5c58' }}>
          <OsIcon os={device.os} size={30} />
        </span>
        <span className="min-w-0 flex-1">
          <span className="velk-l-row-title flex items-center gap-2">
            <span className="truncate">{device.deviceName || '未命名设备'}</span>
            {connecting && <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" />}
          </span>
          <span className="velk-l-row-meta mt-1 flex items-center gap-1.5">
            <span className={`shrink-0 ${online ? "velk-dot-online" : "velk-dot-offline"}`} />
            <span className="truncate">
              {status} · {osLabel(device.os)}
              {device.shortId ? ` · ${formatShortId(device.shortId)}` : ''}
            </span>
          </span>
        </span>
      </button>
      {target && (
        <button
          type="button"
          className="velk-l-chip absolute right-3 top-1/2 -translate-y-1/2"
          onClick={(e) => {
            e.stopPropagation();
            onWake(device, target);
          }}
        >
          远程开机
        </button>
      )}
    </div>
  );
}

import { useNavigate } from 'react-router-dom';
import type { DeviceRecord } from '../../shared/device/identity';
import { IconChevronRight } from '../../shared/ui/icons';
import { OsIcon } from '../../shared/ui/OsIcon';
import { deviceRoute } from '../../shared/lib/routes';

export function DeviceRow({ device, self }: { device: DeviceRecord; self: boolean }) {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      className="velk-l-row w-full text-left"
      onClick={() => navigate(deviceRoute(device.id), { state: { device } })}
    >
      <span className="flex h-10 w-10 items-center justify-center rounded-xl bg-[#2f2c28] text-white">
        <OsIcon os={device.os} size={22} />
      </span>
      <span className="velk-l-row-title min-w-0 flex-1 truncate">{device.deviceName || '未命名设备'}</span>
      {self && <span className="velk-l-chip">本机</span>}
      <IconChevronRight size={18} className="text-[var(--velk-light-muted)]" />
    </button>
  );
}

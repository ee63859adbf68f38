import type { ReactNode } from 'react';
import type { DeviceRecord } from '../../shared/device/identity';

function lastSeen(at: string | null | undefined): string {
  const t = at ? Date.parse(at) : NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleString() : '未知';
}

export function DeviceInfoCard({ device }: { device: DeviceRecord }) {
  const rows: Array<[string, ReactNode]> = [
    ['操作系统', `${device.os ?? ''}${device.osVersion ? ` ${device.osVersion}` : ''}`],
  ];
  if (device.appVersion) rows.push(['应用版本', `v${device.appVersion}`]);
  rows.push(['最后在线', lastSeen(device.lastOnlineAt)]);
  rows.push([
    '同账号控制',
    device.allowSameAccountControl ? <span className="text-green-600">已允许</span> : '未允许',
  ]);
  if (device.processor) rows.push(['处理器', device.processor]);
  if (device.totalMemory != null && device.totalMemory !== '') rows.push(['内存', String(device.totalMemory)]);
  return (
    <div className="velk-l-card">
      <div className="velk-l-row velk-l-row-title">设备信息</div>
      {rows.map(([k, v]) => (
        <div key={k}>
          <div className="velk-l-divider" />
          <div className="velk-l-row justify-between text-[14px]">
            <span className="text-[var(--velk-light-secondary)]">{k}</span>
            <span className="min-w-0 truncate">{v}</span>
          </div>
        </div>
      ))}
    </div>
  );
}

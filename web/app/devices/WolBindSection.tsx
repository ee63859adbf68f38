import { api } from '../../shared/api/client';
import type { DeviceRecord } from '../../shared/device/identity';
import { messageOr } from '../../shared/lib/failureText';
import { bindDeviceMac, isValidMac, unbindDeviceMac } from './wol';

const BIND_LINE_MS = 2_800;

export function WolBindSection(props: {
  device: DeviceRecord;
  mac: string;
  bc: string;
  setMac(v: string): void;
  setBc(v: string): void;
  hasTarget: boolean;
  onChanged(): void;
  onWake(): void;
  say(text: string, ms?: number): void;
}) {
  const { device, mac, bc, hasTarget } = props;
  const bind = async () => {
    try {
      bindDeviceMac(device.id, mac, bc.trim() || null);
    } catch (e) {
      props.say(messageOr(e, '绑定失败'));
      return;
    }
    props.onChanged();
    try {
      await api.patch(`/api/devices/${encodeURIComponent(device.id)}`, { macAddress: mac });
      props.say('已绑定 MAC（本地+云端），离线可远程开机', BIND_LINE_MS);
    } catch {
      props.say('已绑定本地 MAC；云端同步失败（仍可本机唤醒）', BIND_LINE_MS);
    }
  };
  return (
    <div className="velk-l-card space-y-2 p-4">
      <div className="velk-l-row-title">远程开机 (WOL)</div>
      <p className="velk-l-row-meta">绑定网卡 MAC 后，离线可一键发送魔术包。需主板与网卡开启网络唤醒。</p>
      <input
        className="velk-l-input"
        placeholder="MAC 例如 AA:BB:CC:DD:EE:FF"
        autoCapitalize="off"
        spellCheck={false}
        value={mac}
        onChange={(e) => props.setMac(e.target.value)}
      />
      <input
        className="velk-l-input"
        placeholder="广播地址（可选）"
        autoCapitalize="off"
        spellCheck={false}
        value={bc}
        onChange={(e) => props.setBc(e.target.value)}
      />
      <div className="flex gap-2">
        <button type="button" className="velk-l-btn-secondary flex-1" disabled={!isValidMac(mac)} onClick={() => void bind()}>
          {hasTarget ? '更新绑定' : '绑定 MAC'}
        </button>
        {hasTarget && (
          <>
            <button type="button" className="velk-l-btn-secondary" onClick={props.onWake}>
              立即唤醒
            </button>
            <button
              type="button"
              className="velk-l-btn-secondary"
              onClick={() => {
                unbindDeviceMac(device.id);
                props.onChanged();
                props.say('已解除绑定');
              }}
            >
              解绑
            </button>
          </>
        )}
      </div>
    </div>
  );
}

// What the settings page's controls do, apart from drawing them.
import { api } from '../../shared/api/client';
import { getDeviceInfo, listDevices, setDeviceName } from '../../shared/device/identity';
import { errorText } from '../../shared/lib/errorText';
import {
  describeControlledStatus,
  loadControlledStatus,
  readControlledModePref,
  setControlledEnabled,
  startControlledCapture,
  type ControlledStatus,
} from './controlledStatus';
import { fileErrorPhaseLabel, type FileErrorLogEntry } from '../../shared/settings/fileErrorLog';
import type { TurnHealth } from '../../media/turnHealth';

export type Permission = 'allowSameAccountControl' | 'allowStrangerAssist';

export interface SelfDevice {
  id: string;
  allowSameAccountControl: boolean;
  allowStrangerAssist: boolean;
}

/** This phone's record among the first 50 devices of the account, found by its fingerprint. */
export async function loadSelfDevice(): Promise<SelfDevice | null> {
  const info = await getDeviceInfo();
  const { items } = await listDevices(1, 50);
  const self = items.find((d) => d.hwFingerprint === info.hwFingerprint);
  if (!self?.id) return null;
  return {
    id: self.id,
    allowSameAccountControl: self.allowSameAccountControl === true,
    allowStrangerAssist: self.allowStrangerAssist === true,
  };
}

const patchDevice = (id: string, body: Record<string, unknown>) => api.patch(`/api/devices/${encodeURIComponent(id)}`, body);

/** Keeps the name on the phone (at most 100 characters) and sends it whole to the service when known. */
export async function saveDeviceName(name: string, serverId: string | null): Promise<void> {
  const trimmed = name.trim();
  if (!trimmed) throw new Error('设备名称不能为空');
  setDeviceName(trimmed);
  if (serverId) await patchDevice(serverId, { deviceName: trimmed });
}

export const setPermission = (id: string, field: Permission, value: boolean) => patchDevice(id, { [field]: value });

/** The status to show when the page opens: re-enables the mode the user asked for last. */
export async function openingControlledStatus(): Promise<ControlledStatus> {
  const status = await loadControlledStatus();
  if (readControlledModePref() && status.platformSupported && !status.enabled) return setControlledEnabled(true);
  return status;
}

export interface ControlledChange {
  status: ControlledStatus;
  message: string;
  /** The switch did what was asked. */
  ok: boolean;
}

/** Flips controlled mode; a failure answers the re-read status and the failure's text. */
export async function toggleControlledMode(current: ControlledStatus): Promise<ControlledChange> {
  const on = !current.enabled;
  try {
    const result = await setControlledEnabled(on);
    if (on && result.platformSupported) {
      const started = await startControlledCapture(true);
      return { status: started ?? result, message: '已开启被控模式。请在系统设置中开启「Telvane」无障碍，并允许录屏授权。', ok: true };
    }
    if (!on) {
      await startControlledCapture(false);
      return { status: result, message: '已关闭被控模式', ok: true };
    }
    return { status: result, message: result.lastError || describeControlledStatus(result), ok: false };
  } catch (e) {
    return { status: await loadControlledStatus(), message: errorText(e) || '切换失败', ok: false };
  }
}

export const relayLine = (r: TurnHealth): string => `${r.ok ? '✅' : '⚠️'} ${r.summary}${r.detail ? ` · ${r.detail}` : ''}`;

export const MAX_ERROR_LINES = 12;

export const errorLogLines = (log: FileErrorLogEntry[]): string[] =>
  log
    .slice(0, MAX_ERROR_LINES)
    .map((e) => `${fileErrorPhaseLabel(e.phase)} · ${e.fileName ? `${e.fileName} · ` : ''}${e.message}`);

// Controlled-mode status as the page reads and switches it; no function here ever throws.
import { hasInvokeBridge, invokeOrNull } from '../bridge';
import { CONTROLLED_MODE_KEY, readControlledModeEnabled } from './settings';
import { writeText } from '../lib/storage';

export interface FrameMeta {
  width: number;
  height: number;
  ptsMs: number;
  format: string;
}

export interface ControlledStatus {
  enabled: boolean;
  platformSupported: boolean;
  platform: string;
  captureReady: boolean;
  a11yReady: boolean;
  captureRunning: boolean;
  lastError: string | null;
  lastFrame: FrameMeta | null;
  pendingGestures: number;
  milestone: string;
}

export const readControlledModePref = readControlledModeEnabled;
export const writeControlledModePref = (on: boolean): void => writeText(CONTROLLED_MODE_KEY, on ? '1' : '0');

export function defaultControlledStatus(): ControlledStatus {
  return {
    enabled: readControlledModePref(),
    platformSupported: false,
    platform: 'web',
    captureReady: false,
    a11yReady: false,
    captureRunning: false,
    lastError: hasInvokeBridge() ? null : '浏览器环境无被控能力',
    lastFrame: null,
    pendingGestures: 0,
    milestone: 'M7-capture-a11y',
  };
}

export async function loadControlledStatus(): Promise<ControlledStatus> {
  return (await invokeOrNull<ControlledStatus>('controlled_get_status')) ?? defaultControlledStatus();
}

export async function setControlledEnabled(on: boolean): Promise<ControlledStatus> {
  writeControlledModePref(on);
  const status = await invokeOrNull<ControlledStatus>('controlled_set_enabled', { enabled: on });
  if (status) return status;
  const fallback = { ...defaultControlledStatus(), enabled: on };
  return on ? { ...fallback, lastError: '当前环境无法开启被控（需 Android 真机 App）' } : fallback;
}

export const startControlledCapture = (start: boolean): Promise<ControlledStatus | null> =>
  invokeOrNull<ControlledStatus>('controlled_start_capture', { start });

export function describeControlledStatus(s: ControlledStatus): string {
  if (!s.platformSupported) return s.platform === 'ios' ? 'iOS 仅支持查看（M9），无法注入输入' : '仅 Android 支持完整被控';
  if (!s.enabled) return '已关闭';
  return [
    s.captureReady ? '录屏已授权' : '待录屏授权',
    s.a11yReady ? '无障碍已开' : '待开无障碍',
    ...(s.captureRunning ? ['采集中'] : []),
  ].join(' · ');
}

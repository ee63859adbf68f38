// Controlled-mode status: the stored preference and the native status record, with the page's
// own default when the native side answers nothing. None of these functions throws.
import { hasInvokeBridge } from '../../shared/platform/bridge';
import {
  controlledGetStatus,
  controlledSetEnabled,
  controlledStartCapture,
  orNull,
  type ControlledStatus,
  type FrameMeta,
} from '../../shared/platform/commands';
import { CONTROLLED_MODE_KEY, readControlledModeEnabled } from '../../shared/settings/settings';
import { writeText } from '../../shared/lib/storage';

export type { ControlledStatus, FrameMeta };

export const CONTROLLED_MILESTONE = 'M7-capture-a11y';
export const NO_CAPABILITY_IN_BROWSER = '浏览器环境无被控能力';
export const CANNOT_ENABLE_HERE = '当前环境无法开启被控（需 Android 真机 App）';

export const readControlledModePref = readControlledModeEnabled;

export function writeControlledModePref(on: boolean): void {
  writeText(CONTROLLED_MODE_KEY, on ? '1' : '0');
}

export function defaultControlledStatus(): ControlledStatus {
  return {
    enabled: readControlledModePref(),
    platformSupported: false,
    platform: 'web',
    captureReady: false,
    a11yReady: false,
    captureRunning: false,
    lastError: hasInvokeBridge() ? null : NO_CAPABILITY_IN_BROWSER,
    lastFrame: null,
    pendingGestures: 0,
    milestone: CONTROLLED_MILESTONE,
  };
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function frameMeta(v: unknown): FrameMeta | null {
  if (!v || typeof v !== 'object') return null;
  const f = v as Record<string, unknown>;
  return { width: num(f.width), height: num(f.height), ptsMs: num(f.ptsMs), format: String(f.format ?? '') };
}

/** The native answer as a status record, or null when it is not one. */
export function asControlledStatus(v: unknown): ControlledStatus | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const s = v as Record<string, unknown>;
  return {
    enabled: s.enabled === true,
    platformSupported: s.platformSupported === true,
    platform: typeof s.platform === 'string' ? s.platform : '',
    captureReady: s.captureReady === true,
    a11yReady: s.a11yReady === true,
    captureRunning: s.captureRunning === true,
    lastError: typeof s.lastError === 'string' ? s.lastError : null,
    lastFrame: frameMeta(s.lastFrame),
    pendingGestures: num(s.pendingGestures),
    milestone: typeof s.milestone === 'string' ? s.milestone : CONTROLLED_MILESTONE,
  };
}

export async function loadControlledStatus(): Promise<ControlledStatus> {
  return asControlledStatus(await orNull(() => controlledGetStatus())) ?? defaultControlledStatus();
}

export async function setControlledEnabled(on: boolean): Promise<ControlledStatus> {
  writeControlledModePref(on);
  const answer = asControlledStatus(await orNull(() => controlledSetEnabled(on)));
  if (answer) return answer;
  return { ...defaultControlledStatus(), enabled: on, ...(on ? { lastError: CANNOT_ENABLE_HERE } : {}) };
}

export async function startControlledCapture(start: boolean): Promise<ControlledStatus | null> {
  return asControlledStatus(await orNull(() => controlledStartCapture(start)));
}

export function describeControlledStatus(s: ControlledStatus): string {
  if (!s.platformSupported) return s.platform === 'ios' ? 'iOS 仅支持查看（M9），无法注入输入' : '仅 Android 支持完整被控';
  if (!s.enabled) return '已关闭';
  const parts = [s.captureReady ? '录屏已授权' : '待录屏授权', s.a11yReady ? '无障碍已开' : '待开无障碍'];
  if (s.captureRunning) parts.push('采集中');
  return parts.join(' · ');
}

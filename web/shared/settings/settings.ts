// Stored session settings: the default preset, their keys, encodings and readers.
import { readText, writeText } from '../lib/storage';

export type Quality = string;
export type TouchMode = 'pointer' | 'direct';

export interface SessionPreset {
  id: string;
  label: string;
  hint: string;
  quality: Quality;
  frameRate: number;
  resolutionMode: string;
  adaptiveQuality: boolean;
  preferCodec: 'H264';
  allowHighFps: boolean;
  touchMode: TouchMode;
  showLocalCursor: boolean;
  showMouseButtons: boolean;
  autoClipboard: boolean;
  clipAutoSaveImage: boolean;
  audioPlayback: boolean;
  micUplink: boolean;
  forceRelay: boolean;
  bottomBarVisible: boolean;
  opsPanelOpen: boolean;
  softKeyboardOpen: boolean;
  gamepadOpen: boolean;
}

export const defaultPreset: Readonly<SessionPreset> = Object.freeze({
  id: 'crush_smooth',
  label: '自动（碾压）',
  hint: '推荐：按网络自动调节清晰度与帧率',
  quality: 'auto',
  frameRate: 60,
  resolutionMode: 'follow',
  adaptiveQuality: true,
  preferCodec: 'H264',
  allowHighFps: true,
  touchMode: 'direct',
  showLocalCursor: true,
  showMouseButtons: false,
  autoClipboard: true,
  clipAutoSaveImage: false,
  audioPlayback: true,
  micUplink: false,
  forceRelay: false,
  bottomBarVisible: true,
  opsPanelOpen: false,
  softKeyboardOpen: false,
  gamepadOpen: false,
});

/** The eleven stored fields of the preset and their keys. */
export const settingKeys = Object.freeze({
  quality: 'dravik/quality',
  frameRate: 'dravik/frameRate',
  resolutionMode: 'dravik/resolutionMode',
  adaptiveQuality: 'dravik/adaptiveQuality',
  allowHighFps: 'dravik/allowHighFps',
  touchMode: 'dravik/touchMode',
  showLocalCursor: 'dravik/showLocalCursor',
  showMouseButtons: 'dravik/showMouseButtons',
  autoClipboard: 'dravik/autoClipboard',
  clipAutoSaveImage: 'dravik/clipAutoSaveImage',
  forceRelay: 'dravik/forceRelay',
} as const);

export const SHOW_LOCAL_CURSOR_USER_KEY = 'dravik/showLocalCursorUser';
export const BOTTOM_BAR_KEY = 'dravik/bottomBarVisible';
export const MINIMAL_INTENSITY_KEY = 'dravik/minimalIntensity';
export const AUTO_UPDATE_KEY = 'dravik/autoUpdate';
export const CONTROLLED_MODE_KEY = 'dravik/controlledModeEnabled';
export const FILE_INBOX_MODE_KEY = 'mobile:file-inbox-mode';

/** Lenient boolean: exactly "0"/"false"/"off" or "1"/"true"/"on"; anything else (absent, empty, "TRUE") the fallback. */
export function parseLenientBool(value: string | null, fallback: boolean): boolean {
  if (value === '0' || value === 'false' || value === 'off') return false;
  if (value === '1' || value === 'true' || value === 'on') return true;
  return fallback;
}

export function readBoolSetting(key: string, fallback: boolean): boolean {
  return parseLenientBool(readText(key), fallback);
}

export function writeBoolSetting(key: string, value: boolean): void {
  writeText(key, value ? '1' : '0');
}

export function readQuality(): Quality {
  const v = readText(settingKeys.quality);
  return v ? v : defaultPreset.quality;
}

export function readFrameRate(): number {
  const v = readText(settingKeys.frameRate);
  if (v == null || v.trim() === '') return defaultPreset.frameRate;
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : defaultPreset.frameRate;
}

const LEGACY_RESOLUTIONS: Record<string, string> = {
  '1080p': '1920x1080',
  '720p': '1280x720',
  '480p': '854x480',
};

export function readResolutionMode(): string {
  const v = readText(settingKeys.resolutionMode);
  if (!v) return defaultPreset.resolutionMode;
  return Object.hasOwn(LEGACY_RESOLUTIONS, v) ? LEGACY_RESOLUTIONS[v] : v;
}

export const readAdaptiveQuality = (): boolean =>
  readBoolSetting(settingKeys.adaptiveQuality, defaultPreset.adaptiveQuality);
export const readAutoClipboard = (): boolean => readBoolSetting(settingKeys.autoClipboard, defaultPreset.autoClipboard);
export const readForceRelay = (): boolean => readBoolSetting(settingKeys.forceRelay, defaultPreset.forceRelay);
export const readAllowHighFps = (): boolean => readBoolSetting(settingKeys.allowHighFps, defaultPreset.allowHighFps);
export const readClipAutoSaveImage = (): boolean =>
  readBoolSetting(settingKeys.clipAutoSaveImage, defaultPreset.clipAutoSaveImage);

export function readTouchMode(): TouchMode {
  const v = readText(settingKeys.touchMode);
  return v === 'pointer' || v === 'direct' ? v : defaultPreset.touchMode;
}

export function readShowLocalCursor(): boolean {
  const v = readText(settingKeys.showLocalCursor);
  if (v === 'true') return true;
  if (v === 'false' && readText(SHOW_LOCAL_CURSOR_USER_KEY) === '1') return false;
  return defaultPreset.showLocalCursor;
}

export const readShowMouseButtons = (): boolean => readText(settingKeys.showMouseButtons) === 'true';

export function readMinimalIntensity(): number {
  const v = readText(MINIMAL_INTENSITY_KEY);
  if (v == null || v.trim() === '') return 1;
  const n = Number(v);
  if (!Number.isFinite(n)) return 1;
  return Math.min(2, Math.max(0, Math.floor(n)));
}

export function readBottomBarVisible(): boolean {
  const v = readText(BOTTOM_BAR_KEY);
  if (v != null) return v === 'true';
  return readMinimalIntensity() < 2;
}

export const readAutoUpdate = (): boolean => readText(AUTO_UPDATE_KEY) !== '0';
export const readControlledModeEnabled = (): boolean => readText(CONTROLLED_MODE_KEY) === '1';

export type FileInboxMode = 'download' | 'appdata';
export function readFileInboxMode(): FileInboxMode {
  return readText(FILE_INBOX_MODE_KEY) === 'appdata' ? 'appdata' : 'download';
}

/** The preset with every stored field applied. */
export function readSessionSettings(): SessionPreset {
  return {
    ...defaultPreset,
    quality: readQuality(),
    frameRate: readFrameRate(),
    resolutionMode: readResolutionMode(),
    adaptiveQuality: readAdaptiveQuality(),
    allowHighFps: readAllowHighFps(),
    touchMode: readTouchMode(),
    showLocalCursor: readShowLocalCursor(),
    showMouseButtons: readShowMouseButtons(),
    autoClipboard: readAutoClipboard(),
    clipAutoSaveImage: readClipAutoSaveImage(),
    forceRelay: readForceRelay(),
    bottomBarVisible: readBottomBarVisible(),
  };
}

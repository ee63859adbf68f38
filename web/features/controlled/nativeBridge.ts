// The optional capture and injection bridge that a platform may place on the window. It is looked
// up at every use; a missing object or operation, a throw or unreadable JSON counts as failed.

type BridgeOp = (...args: unknown[]) => unknown;
export type ControlledBridge = Partial<Record<string, BridgeOp>>;

declare global {
  interface Window {
    TelvaneControlled?: ControlledBridge;
  }
}

export interface BridgeStatus {
  captureReady: boolean;
  captureRunning: boolean;
  a11yReady: boolean;
  sessionActive: boolean;
  injectionEnabled: boolean;
  lastFrameWidth: number;
  lastFrameHeight: number;
  lastFramePtsMs: number;
  lastFrameFormat: string;
  framesEncoded: number;
  pendingGestures: number;
  gesturesInjected: number;
  screenWidth: number;
  screenHeight: number;
  audioFrames: number;
  audioRunning: boolean;
  codec: 'h264' | 'jpeg';
}

export interface ScreenSize {
  width: number;
  height: number;
  frameWidth: number;
  frameHeight: number;
}

export function controlledBridge(): ControlledBridge | null {
  if (typeof window === 'undefined') return null;
  const b = window.TelvaneControlled;
  return b && typeof b === 'object' ? b : null;
}

export const hasControlledBridge = (): boolean => controlledBridge() !== null;

function call(op: string, args: unknown[]): { ok: boolean; value?: unknown } {
  const b = controlledBridge();
  const fn = b?.[op];
  if (typeof fn !== 'function') return { ok: false };
  try {
    return { ok: true, value: fn.apply(b, args) };
  } catch {
    return { ok: false };
  }
}

/** A bridge operation answering a flag: false when it is missing, throws or says no. */
export function bridgeFlag(op: string, ...args: unknown[]): boolean {
  const r = call(op, args);
  return r.ok && r.value === true;
}

/** A bridge operation answering text: null when it is missing, throws or answers nothing. */
export function bridgeText(op: string, ...args: unknown[]): string | null {
  const r = call(op, args);
  return r.ok && typeof r.value === 'string' && r.value !== '' ? r.value : null;
}

function parseObject(text: string | null): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const toNum = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

/** The bridge's status text, every field coerced; null for no bridge or an unreadable text. */
export function parseBridgeStatus(text: string | null): BridgeStatus | null {
  const s = parseObject(text);
  if (!s) return null;
  return {
    captureReady: !!s.captureReady,
    captureRunning: !!s.captureRunning,
    a11yReady: !!s.a11yReady,
    sessionActive: !!s.sessionActive,
    injectionEnabled: !!s.injectionEnabled,
    lastFrameWidth: toNum(s.lastFrameWidth),
    lastFrameHeight: toNum(s.lastFrameHeight),
    lastFramePtsMs: toNum(s.lastFramePtsMs),
    lastFrameFormat: s.lastFrameFormat == null ? '' : String(s.lastFrameFormat),
    framesEncoded: toNum(s.framesEncoded),
    pendingGestures: toNum(s.pendingGestures),
    gesturesInjected: toNum(s.gesturesInjected),
    screenWidth: toNum(s.screenWidth),
    screenHeight: toNum(s.screenHeight),
    audioFrames: toNum(s.audioFrames),
    audioRunning: !!s.audioRunning,
    codec: s.codec === 'h264' ? 'h264' : 'jpeg',
  };
}

export const readBridgeStatus = (): BridgeStatus | null => parseBridgeStatus(bridgeText('getStatusJson'));

export function readScreenSize(): ScreenSize | null {
  const s = parseObject(bridgeText('getScreenSizeJson'));
  if (!s) return null;
  return { width: toNum(s.width), height: toNum(s.height), frameWidth: toNum(s.frameWidth), frameHeight: toNum(s.frameHeight) };
}

/** The next encoded H.264 frame, or null. */
export function takeH264(): { b64: string; kf: boolean } | null {
  const f = parseObject(bridgeText('takeH264Json'));
  return f && typeof f.b64 === 'string' && f.b64 ? { b64: f.b64, kf: !!f.kf } : null;
}

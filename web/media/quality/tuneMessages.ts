// Payloads of "webrtc-tune" and "viewport": the fixed ones and those built from the user's choices.
import { presetBand, qualityPresets, streamRecovery, type RecoveryTune, type TuneCodec } from './presets';
import { applyPathFloor, isFollowMode, resolutionModeTune, sizeForPreset, type Size } from './sizing';

export type TunePayload = Record<string, unknown>;

/** H.264 asked for, unless the session is locked to JPEG. */
export const codecUnlessLocked = (jpegLock: boolean): TuneCodec => (jpegLock ? 'Jpeg' : 'H264');

/** The default stream request, sent once when "ctrl" opens. */
export function defaultStreamTune(opts: { jpegLock?: boolean } = {}): TunePayload {
  const p = sizeForPreset('hd');
  const cap = applyPathFloor(p.width, p.height);
  const codec = codecUnlessLocked(!!opts.jpegLock);
  return {
    frameRate: 30,
    quality: 'hd',
    fps: 30,
    kbps: p.kbps,
    suggested_kbps: p.kbps,
    codec,
    suggested_codec: codec,
    maxWidth: cap.width,
    maxHeight: cap.height,
    jpeg_quality: p.jpegQuality,
    resolution: '1080p',
    latencyMode: true,
    soft_tune: false,
    stream_cap_only: true,
  };
}

export interface ViewportInput {
  innerWidth: number;
  innerHeight: number;
  devicePixelRatio?: number;
}

export interface ViewportPayload {
  width: number;
  height: number;
  dpr: number;
  cssWidth: number;
  cssHeight: number;
}

const evenFloor = (v: number) => Math.max(2, Math.floor(v / 2) * 2);

/** The phone's screen as the agent should size for it. */
export function buildViewport(input: ViewportInput = window): ViewportPayload {
  const raw = Number(input.devicePixelRatio);
  const dpr = Number.isFinite(raw) && raw > 0 ? Math.min(3, Math.max(1, raw)) : 1;
  const cssWidth = Math.max(1, Number(input.innerWidth) || 0);
  const cssHeight = Math.max(1, Number(input.innerHeight) || 0);
  let w = Math.round(cssWidth * dpr);
  let h = Math.round(cssHeight * dpr);
  const short = Math.min(w, h);
  const long = Math.max(w, h);
  if (short < 720 || long < 1280) {
    const k = Math.max(720 / short, 1280 / long);
    w = Math.round(w * k);
    h = Math.round(h * k);
  }
  const long2 = Math.max(w, h);
  if (long2 > 1920) {
    const k = 1920 / long2;
    w = Math.round(w * k);
    h = Math.round(h * k);
  }
  return { width: evenFloor(w), height: evenFloor(h), dpr, cssWidth, cssHeight };
}

export interface StreamChoice {
  frameRate: number;
  quality: string;
  resolutionMode: string;
  /** Adaptive quality as it was when the user's change began. */
  adaptiveAtStart: boolean;
  /** Only the frame rate was given. */
  frameRateOnly: boolean;
  host: Size | null;
  h264Allowed: boolean;
}

/** The request for the user's choices, and whether a viewport should follow it. */
export function streamSettingsPayload(c: StreamChoice): { payload: TunePayload; sendViewport: boolean } {
  const P = sizeForPreset(presetBand(c.quality), c.host);
  const M = resolutionModeTune(c.resolutionMode, c.quality, c.host);
  let cap: Size = { width: P.width, height: P.height };
  if (!isFollowMode(c.resolutionMode)) cap = { width: Math.min(cap.width, M.width), height: Math.min(cap.height, M.height) };
  let jpegQuality = P.jpegQuality;
  if (c.quality === 'auto' || c.adaptiveAtStart) {
    cap = { width: M.width, height: M.height };
    jpegQuality = M.jpegQuality;
  }
  cap = applyPathFloor(cap.width, cap.height);
  const payload: TunePayload = {
    frameRate: c.frameRate,
    fps: c.frameRate,
    quality: c.quality === 'auto' ? 'hd' : c.quality,
    kbps: P.kbps,
    suggested_kbps: P.kbps,
    resolution: M.resolution,
    resolutionMode: c.resolutionMode,
    maxWidth: cap.width,
    maxHeight: cap.height,
    jpeg_quality: jpegQuality,
    stream_cap_only: true,
    user_override: true,
  };
  if (c.h264Allowed) {
    payload.codec = 'H264';
    payload.suggested_codec = 'H264';
    payload.soft_tune = c.frameRateOnly;
  } else {
    payload.codec = 'Jpeg';
    payload.suggested_codec = 'Jpeg';
    payload.soft_tune = true;
  }
  if (c.quality === 'original') payload.colorFidelity = true;
  const sendViewport = c.quality === 'original' || c.quality === 'hd' || isFollowMode(c.resolutionMode) || cap.width >= 1920;
  return { payload, sendViewport };
}

/** Adaptive quality switched on: the default request at the user's frame rate. */
export function adaptiveOnTune(frameRate: number, jpegLock: boolean): TunePayload {
  return { ...defaultStreamTune({ jpegLock }), frameRate, fps: frameRate, user_override: false };
}

/** The small-picture rescue request. */
export function rescueTune(frameRate: number, cap: Size, jpegLock: boolean): TunePayload {
  return {
    ...defaultStreamTune({ jpegLock }),
    frameRate,
    fps: frameRate,
    maxWidth: cap.width,
    maxHeight: cap.height,
    quality: 'hd',
    soft_tune: true,
    user_override: false,
    rescue: true,
    stream_cap_only: true,
  };
}

/** The switch to H.264 once a picture shows. */
export function promoteTune(quality: string, frameRate: number, size: Size, kbps: number): TunePayload {
  return {
    quality: quality === 'auto' ? 'hd' : quality,
    frameRate,
    fps: frameRate,
    codec: 'H264',
    suggested_codec: 'H264',
    maxWidth: size.width,
    maxHeight: size.height,
    kbps,
    soft_tune: false,
    stream_cap_only: true,
    promote_h264: true,
    user_override: false,
  };
}

/** Back to H.264 after a JPEG light recovery. */
export function repromoteTune(frameRate: number, size: Size): TunePayload {
  return {
    quality: 'hd',
    frameRate,
    fps: frameRate,
    codec: 'H264',
    suggested_codec: 'H264',
    maxWidth: size.width,
    maxHeight: size.height,
    soft_tune: false,
    stream_cap_only: true,
    promote_h264: true,
  };
}

export function softRecoveryTune(preset: RecoveryTune, size: Size): TunePayload {
  return {
    frameRate: preset.fps,
    fps: preset.fps,
    quality: preset.quality,
    codec: preset.codec,
    suggested_codec: preset.codec,
    maxWidth: size.width,
    maxHeight: size.height,
    jpeg_quality: preset.jpegQuality,
    soft_tune: preset.codec === 'Jpeg',
    stream_cap_only: true,
  };
}

/** The manual reconnect's nudge. */
export function nudgeTune(frameRate: number): TunePayload {
  const n = streamRecovery.manualNudge;
  const f = frameRate > 0 ? frameRate : n.fps;
  return {
    frameRate: f,
    fps: f,
    quality: n.quality,
    codec: n.codec,
    suggested_codec: n.codec,
    maxWidth: n.width,
    maxHeight: n.height,
    jpeg_quality: n.jpegQuality,
    soft_tune: true,
    stream_cap_only: true,
  };
}

/** The preset's bit rate, for requests that name a preset by band. */
export const presetKbps = (quality: string): number => qualityPresets[presetBand(quality)].kbps;

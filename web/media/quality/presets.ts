// Stream presets, sizes and timings shared by every stream request.

export type PresetId = 'auto' | 'clear' | 'hd' | 'original';
export type Band = 'clear' | 'hd' | 'original';
export type TuneCodec = 'H264' | 'Jpeg';

export interface QualityPreset {
  id: PresetId;
  label: string;
  kbps: number;
  /** Long edge cap; null for "original" (the host's long edge, 2,560 when unknown). */
  longEdge: number | null;
  jpegQuality: number;
  subLabel: string;
  frameRate: number;
}

export const qualityPresets: Readonly<Record<PresetId, QualityPreset>> = Object.freeze({
  auto: { id: 'auto', label: '', kbps: 10_000, longEdge: 1920, jpegQuality: 90, subLabel: '推荐', frameRate: 30 },
  clear: { id: 'clear', label: '清晰', kbps: 3_500, longEdge: 1280, jpegQuality: 84, subLabel: '2M', frameRate: 30 },
  hd: { id: 'hd', label: '高清', kbps: 10_000, longEdge: 1920, jpegQuality: 90, subLabel: '8M', frameRate: 30 },
  original: { id: 'original', label: '原画', kbps: 25_000, longEdge: null, jpegQuality: 95, subLabel: '20M', frameRate: 30 },
});

export const ORIGINAL_FALLBACK_LONG = 2560;

export const bandRank: Readonly<Record<Band, number>> = Object.freeze({ clear: 0, hd: 1, original: 2 });

/** JPEG quality floors of a softened picture. */
export const jpegFloors: Readonly<Record<Band, number>> = Object.freeze({ original: 86, hd: 78, clear: 72 });

export const streamSizing = Object.freeze({ pathFloorLong: 480, rescueTargetLong: 1280 });

export const adaptiveTiming = Object.freeze({
  globalCooldownMs: 7_000,
  downThenUpMs: 14_000,
  upCooldownMs: 9_000,
  downCooldownMs: 5_000,
  stickySamplesUp: 3,
  stickySamplesDown: 2,
  lightDownGapMs: 3_500,
  lightUpGapMs: 4_000,
});

export interface RecoveryTune {
  fps: number;
  quality: Band;
  codec: TuneCodec;
  desktop: { width: number; height: number };
  android: { width: number; height: number };
  jpegQuality: number;
}

const FULL_HD = { width: 1920, height: 1080 };

export const streamRecovery = Object.freeze({
  pollMs: 2_000,
  frozenMs: 7_500,
  softMax: 4,
  softBackoffMs: 2_600,
  hardMax: 6,
  hardBackoffBaseMs: 1_800,
  hardBackoffFactor: 1.55,
  hardBackoffMaxMs: 14_000,
  softTune: { fps: 30, quality: 'hd', codec: 'H264', desktop: FULL_HD, android: FULL_HD, jpegQuality: 88 } as RecoveryTune,
  softTuneJpegFallback: { fps: 30, quality: 'hd', codec: 'Jpeg', desktop: FULL_HD, android: FULL_HD, jpegQuality: 82 } as RecoveryTune,
  manualNudge: { fps: 30, quality: 'hd', codec: 'H264', width: 1920, height: 1080, jpegQuality: 88 },
  h264PromoteAfterMs: 600,
  softThenRepromoteH264Ms: 1_600,
  bufferUiMs: 2_800,
  displayBufferMaxMs: 12_000,
  networkBufferMaxMs: 20_000,
});

export const RESCUE_EVERY_MS = 5_000;
export const RESCUE_AFTER_APPLY_MS = 8_000;
export const NETWORK_CHANGE_GAP_MS = 1_500;

/** "clear", "hd" or "original"; "auto" and unknown values are sized as "hd". */
export function presetBand(quality: string): Band {
  return quality === 'clear' || quality === 'original' ? quality : 'hd';
}

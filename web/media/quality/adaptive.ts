// Adaptive quality: one decision from the link and picture figures, and the loop's stepping rules.
import { adaptiveTiming, bandRank, jpegFloors, type Band, type TuneCodec } from './presets';
import { applyPathFloor, sizeForPreset, tuneSignature, type Size } from './sizing';
import type { TunePayload } from './tuneMessages';

export function bandFromLongEdge(longEdge: number, quality: string): Band {
  if (longEdge > 0 && longEdge < 1500) return 'clear';
  if (quality === 'original' || longEdge >= 2100) return 'original';
  if (quality === 'hd' || longEdge >= 1600) return 'hd';
  return 'clear';
}

export function pickQualityBand(frozenMs: number, fps: number, score: number): Band {
  if (frozenMs > 2800 && fps < 3) return 'clear';
  if (score < 38) return 'clear';
  if (score >= 88 && frozenMs < 400 && (fps === 0 || fps >= 18)) return 'original';
  if (score >= 52) return 'hd';
  return 'clear';
}

export interface AdaptiveInputs {
  rtt: number;
  /** Measured frame rate of the main picture. */
  fps: number;
  loss: number;
  /** ms since the last received picture; 0 when none came yet. */
  frozenMs: number;
  jitter: number;
  score: number;
  quality: string;
  frameRate: number;
  currentLong: number;
  lastJpegQuality: number;
  host: Size | null;
  lastSignature: string;
  sinceApplyMs: number;
  h264Allowed: boolean;
}

export type AdaptiveDirection = 'up' | 'down' | 'hold';

export interface AdaptiveDecision {
  direction: AdaptiveDirection;
  reason: string;
  band: Band;
  fps: number;
  codec: TuneCodec;
  width: number;
  height: number;
  longEdge: number;
  jpegQuality: number;
  kbps: number;
  signature: string;
}

export const LIGHT_REASONS: ReadonlySet<string> = new Set(['soft_jpeg', 'restore_jpeg', 'soft_h264_kbps']);

export function decideAdaptiveTune(i: AdaptiveInputs): AdaptiveDecision {
  const host = i.host && i.host.width >= 800 ? i.host : null;
  const q = i.quality === 'auto' ? 'hd' : i.quality;
  const B = bandFromLongEdge(i.currentLong, q);
  const f = i.frameRate > 0 ? i.frameRate : 30;
  const H = i.h264Allowed;
  const hold = (reason: string): AdaptiveDecision => ({
    direction: 'hold', reason, band: B, fps: f, codec: H ? 'H264' : 'Jpeg',
    width: 0, height: 0, longEdge: i.currentLong, jpegQuality: i.lastJpegQuality, kbps: 0, signature: i.lastSignature,
  });

  if (i.sinceApplyMs < adaptiveTiming.globalCooldownMs) return hold('cooldown');
  if (i.fps >= 1 && i.fps <= 9 && i.frozenMs < 2000 && B !== 'clear' && i.score >= 55 && i.rtt < 200 && i.loss < 8) {
    return hold('fps_dip_hold');
  }
  const N = pickQualityBand(i.frozenMs, i.fps, i.score);
  const direction: AdaptiveDirection = bandRank[N] < bandRank[B] ? 'down' : bandRank[N] > bandRank[B] ? 'up' : 'hold';

  if (direction === 'down' && (B === 'hd' || B === 'original')) {
    const W = sizeForPreset(B, host);
    const s = applyPathFloor(W.width, W.height);
    const lightKbps = Math.round(W.kbps * 0.72);
    const common = { direction, band: B, fps: f, width: s.width, height: s.height, longEdge: W.longEdge, kbps: lightKbps } as const;
    if (H) {
      const signature = tuneSignature(W.quality, s.width, s.height, f, W.jpegQuality) + '|h264k' + lightKbps;
      if (signature !== i.lastSignature) {
        return { ...common, reason: 'soft_h264_kbps', codec: 'H264', jpegQuality: W.jpegQuality, signature };
      }
    } else if (i.lastJpegQuality > jpegFloors[B] + 2) {
      const signature = tuneSignature(W.quality, s.width, s.height, f, jpegFloors[B]);
      if (signature !== i.lastSignature) {
        return { ...common, reason: 'soft_jpeg', codec: 'Jpeg', jpegQuality: jpegFloors[B], signature };
      }
    }
  }

  if (direction === 'hold' && i.score >= 68 && !H) {
    const W = sizeForPreset(B, host);
    if (i.lastJpegQuality > 0 && i.lastJpegQuality < W.jpegQuality - 2) {
      const signature = tuneSignature(W.quality, W.width, W.height, f, W.jpegQuality);
      if (signature !== i.lastSignature) {
        return {
          direction: 'up', reason: 'restore_jpeg', band: B, fps: f, codec: 'Jpeg', width: W.width, height: W.height,
          longEdge: W.longEdge, jpegQuality: W.jpegQuality, kbps: W.kbps, signature,
        };
      }
    }
  }

  const R = sizeForPreset(N, host);
  const r = applyPathFloor(R.width, R.height);
  const signature = tuneSignature(R.quality, r.width, r.height, f, R.jpegQuality);
  if (direction !== 'hold' && signature !== i.lastSignature) {
    return {
      direction, reason: N, band: N, fps: f, codec: H ? 'H264' : 'Jpeg', width: r.width, height: r.height,
      longEdge: R.longEdge, jpegQuality: R.jpegQuality, kbps: R.kbps, signature,
    };
  }
  return hold('stable');
}

export function adaptiveTunePayload(d: AdaptiveDecision): TunePayload {
  const s = applyPathFloor(d.width, d.height);
  const long = Math.max(s.width, s.height);
  return {
    frameRate: d.fps,
    fps: d.fps,
    quality: d.band,
    kbps: d.kbps,
    suggested_kbps: d.kbps,
    maxWidth: s.width,
    maxHeight: s.height,
    jpeg_quality: d.jpegQuality,
    resolution: long >= 1920 ? '1080p' : long >= 1280 ? '720p' : '480p',
    latencyMode: true,
    adaptive: true,
    codec: d.codec,
    suggested_codec: d.codec,
    soft_tune: LIGHT_REASONS.has(d.reason) || d.codec === 'Jpeg',
    stream_cap_only: true,
    adaptive_reason: d.reason,
  };
}

/** What the loop keeps between ticks (shared with the rescue and the light recovery). */
export interface AdaptiveState {
  lastSignature: string;
  lastApplyAt: number;
  currentLong: number;
  lastJpegQuality: number;
  lastUpAt: number;
  lastDownAt: number;
  sticky: { band: string; count: number };
}

export const initialAdaptiveState = (): AdaptiveState => ({
  lastSignature: '',
  lastApplyAt: 0,
  currentLong: 1920,
  lastJpegQuality: 90,
  lastUpAt: 0,
  lastDownAt: 0,
  sticky: { band: '', count: 0 },
});

export type AdaptiveTickInputs = Omit<AdaptiveInputs, 'currentLong' | 'lastJpegQuality' | 'lastSignature' | 'sinceApplyMs'> & {
  /** Size of the measured picture. */
  picture: Size;
};

export interface AdaptiveTickResult {
  decision: AdaptiveDecision;
  /** The request to send, when the step was applied and differs from the last one. */
  payload: TunePayload | null;
}

function count(s: AdaptiveState, band: string): number {
  s.sticky = s.sticky.band === band ? { band, count: s.sticky.count + 1 } : { band, count: 1 };
  return s.sticky.count;
}

/** One tick of the adaptive loop; `s` is updated in place. */
export function adaptiveTick(s: AdaptiveState, now: number, i: AdaptiveTickInputs): AdaptiveTickResult {
  const long = Math.max(i.picture.width, i.picture.height);
  if (long > 400) s.currentLong = long;
  const decision = decideAdaptiveTune({
    ...i,
    currentLong: s.currentLong,
    lastJpegQuality: s.lastJpegQuality,
    lastSignature: s.lastSignature,
    sinceApplyMs: now - s.lastApplyAt,
  });
  const none = { decision, payload: null };
  if (decision.direction === 'hold') {
    s.sticky = { band: '', count: 0 };
    return none;
  }
  const t = adaptiveTiming;
  const light = LIGHT_REASONS.has(decision.reason);
  if (decision.direction === 'up') {
    if (light) {
      if (now - s.lastUpAt < t.lightUpGapMs) return none;
    } else {
      const n = count(s, decision.band);
      if (n < t.stickySamplesUp || now - s.lastUpAt < t.upCooldownMs || now - s.lastDownAt < t.downThenUpMs) return none;
      s.sticky = { band: '', count: 0 };
    }
    s.lastUpAt = now;
  } else {
    if (light) {
      if (now - s.lastDownAt < t.lightDownGapMs) return none;
    } else {
      const n = count(s, 'd:' + decision.band);
      if (n < t.stickySamplesDown || now - s.lastDownAt < t.downCooldownMs) return none;
    }
    s.lastDownAt = now;
    s.sticky = { band: '', count: 0 };
  }
  const payload = adaptiveTunePayload(decision);
  const key = tuneSignature(decision.band, payload.maxWidth as number, payload.maxHeight as number, decision.fps, decision.jpegQuality);
  if (key === s.lastSignature) return none;
  s.lastApplyAt = now;
  s.lastSignature = key;
  s.currentLong = decision.longEdge;
  s.lastJpegQuality = decision.jpegQuality;
  return { decision, payload };
}

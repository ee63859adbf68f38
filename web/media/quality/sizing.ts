// Pure sizing rules behind every stream request.
import { ORIGINAL_FALLBACK_LONG, presetBand, qualityPresets, streamRecovery, streamSizing, type Band } from './presets';

export interface Size {
  width: number;
  height: number;
}

export interface ResolutionMode extends Size {
  hidpi: boolean;
}

export const evenPx = (v: number): number => Math.max(2, Math.floor(v / 2) * 2);

const known = (host: Size | null | undefined): host is Size => !!host && host.width > 0 && host.height > 0;

/** The host size scaled down (never up) into the cap; the cap itself when the host is unknown. */
export function fitWithin(hostW: number, hostH: number, capW: number, capH: number): Size {
  if (!(hostW > 0) || !(hostH > 0)) return { width: evenPx(capW), height: evenPx(capH) };
  // the tighter side's ratio, applied multiplied first so exact fits stay exact
  const [num, den] = capW / hostW <= capH / hostH ? [capW, hostW] : [capH, hostH];
  if (num >= den) return { width: evenPx(hostW), height: evenPx(hostH) };
  return { width: evenPx((hostW * num) / den), height: evenPx((hostH * num) / den) };
}

export function fitsHost(hostW: number, hostH: number, w: number, h: number): boolean {
  if (!(hostW > 0) || !(hostH > 0)) return true;
  return w <= hostW + 2 && h <= hostH + 2;
}

const NAMED_MODES: Record<string, Size> = {
  '480p': { width: 854, height: 480 },
  '720p': { width: 1280, height: 720 },
  '1080p': { width: 1920, height: 1080 },
  '1440p': { width: 2560, height: 1440 },
  '4k': { width: 3840, height: 2160 },
};

const MODE_RE = /^(\d+)\s*[x×]\s*(\d+)(@hidpi)?$/i;

/** A resolution mode text as a size; null for "follow", "native" and anything unreadable. */
export function parseResolutionMode(text: unknown): ResolutionMode | null {
  if (typeof text !== 'string') return null;
  const t = text.trim().toLowerCase();
  if (t === 'follow' || t === 'native' || t === 'follow_host') return null;
  const named = NAMED_MODES[t];
  if (named) return { ...named, hidpi: false };
  const m = MODE_RE.exec(t);
  if (!m) return null;
  const width = Number(m[1]);
  const height = Number(m[2]);
  if (width < 160 || height < 120) return null;
  return { width, height, hidpi: !!m[3] };
}

export const resolutionModeId = (w: number, h: number, hidpi = false): string =>
  `${evenPx(w)}x${evenPx(h)}${hidpi ? '@hidpi' : ''}`;

/** "follow", "native" or a readable mode; anything else is "follow". */
export function normaliseResolutionMode(mode: string): string {
  if (mode === 'follow' || mode === 'native') return mode;
  return parseResolutionMode(mode) ? mode : 'follow';
}

export const isFollowMode = (mode: string): boolean => mode === 'follow' || mode === 'native';

export function tuneSignature(quality: string, w: number, h: number, fps: number, jpegQuality?: number | null): string {
  const base = `${quality}|${w}x${h}|${fps}`;
  return jpegQuality == null ? base : `${base}|q${jpegQuality}`;
}

export function hardBackoffMs(n: number): number {
  const r = streamRecovery;
  return Math.min(r.hardBackoffMaxMs, r.hardBackoffBaseMs * Math.pow(r.hardBackoffFactor, n));
}

export interface PresetSize extends Size {
  quality: Band;
  frameRate: number;
  kbps: number;
  jpegQuality: number;
  longEdge: number;
}

/** The request size of a preset, fitted to the host when it is known. */
export function sizeForPreset(preset: string, host?: Size | null): PresetSize {
  const band = presetBand(preset);
  const p = qualityPresets[band];
  const hostLong = known(host) ? Math.max(host.width, host.height) : 0;
  let long = p.longEdge ?? (hostLong || ORIGINAL_FALLBACK_LONG);
  let width: number;
  let height: number;
  if (known(host)) {
    long = Math.min(long, hostLong);
    // host × (long / hostLong), multiplied first so exact ratios stay exact
    const scale = (v: number) => (long >= hostLong ? v : (v * long) / hostLong);
    width = Math.max(2, Math.floor(scale(host.width) / 2) * 2);
    height = Math.max(2, Math.floor(scale(host.height) / 2) * 2);
  } else {
    width = long;
    height = Math.max(2, Math.floor((long * 9) / 16 / 2) * 2);
  }
  return { quality: band, frameRate: p.frameRate, kbps: p.kbps, jpegQuality: p.jpegQuality, width, height, longEdge: long };
}

/** Even sides, raised so that the long side is at least the floor. */
export function applyPathFloor(w: number, h: number, floor: number = streamSizing.pathFloorLong): Size {
  const width = evenPx(w);
  const height = evenPx(h);
  const longer = Math.max(width, height);
  if (longer >= floor) return { width, height };
  // multiplied first: 440 × (480 / 440) is 479.99…, which would end below the floor
  return { width: evenPx((width * floor) / longer), height: evenPx((height * floor) / longer) };
}

export interface ModeTune extends Size {
  jpegQuality: number;
  resolution: string;
}

/** Size cap, JPEG quality and `resolution` value of a resolution mode. */
export function resolutionModeTune(mode: string, quality: string, host?: Size | null): ModeTune {
  const q = qualityPresets[presetBand(quality)].jpegQuality;
  const parsed = isFollowMode(mode) ? null : parseResolutionMode(mode);
  const q2 = parsed?.hidpi ? Math.min(96, q + 6) : q;
  if (!parsed) {
    if (known(host)) {
      return { width: evenPx(host.width), height: evenPx(host.height), jpegQuality: quality === 'original' ? 95 : q2, resolution: 'follow' };
    }
    return { width: 1920, height: 1080, jpegQuality: q2, resolution: 'follow' };
  }
  const cap = known(host) ? fitWithin(host.width, host.height, parsed.width, parsed.height) : { width: evenPx(parsed.width), height: evenPx(parsed.height) };
  return { ...cap, jpegQuality: q2, resolution: resolutionModeId(parsed.width, parsed.height, parsed.hidpi) };
}

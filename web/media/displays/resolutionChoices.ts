// The lines of the display sheet's resolution list, the frame-rate choices and the data estimate.
import { fitWithin, fitsHost, resolutionModeId } from '../quality/sizing';
import type { DisplayMode } from './displayModel';

export type ChoiceGroup = 'host' | 'primary' | 'other' | 'hidpi';

export interface ResolutionChoice {
  id: string;
  label: string;
  sub: string | null;
  maxW: number | null;
  maxH: number | null;
  fromHost: boolean;
  hidpi: boolean;
  osSettable: boolean;
  group: ChoiceGroup;
}

export interface ChoiceHost {
  width: number;
  height: number;
  logicalWidth?: number | null;
  logicalHeight?: number | null;
  scale?: number | null;
}

type WH = [number, number];

export const largeSizes: readonly WH[] = [[3840, 2160], [3360, 1890], [3200, 1800], [3008, 1692], [2560, 1440]];
export const otherSizes: readonly WH[] = [
  [2304, 1296], [2048, 1152], [1920, 1080], [1600, 1200], [1600, 900], [1440, 900], [1344, 1008], [1344, 756],
  [1280, 960], [1280, 720], [1152, 648], [1024, 768], [1024, 576], [960, 540], [800, 600], [800, 450],
];
export const hidpiSizes: readonly WH[] = [
  [3360, 1890], [3200, 1800], [3008, 1692], [2560, 1440], [2304, 1296], [2048, 1152], [1920, 1080], [1680, 945],
  [1600, 900], [1504, 846], [1280, 720], [1152, 648], [1024, 576], [960, 540], [800, 600],
];

const FOLLOW_LABEL = '跟随被控端';

const follow = (sub: string | null): ResolutionChoice => ({
  id: 'follow', label: FOLLOW_LABEL, sub, maxW: null, maxH: null, fromHost: true, hidpi: false, osSettable: false, group: 'host',
});

/** The built-in choices for a host display (nothing settable on the display itself). */
export function buildResolutionModes(host: ChoiceHost | null): ResolutionChoice[] {
  const W = host?.width ?? 0;
  const H = host?.height ?? 0;
  const w = host?.logicalWidth ?? 0;
  const h = host?.logicalHeight ?? 0;
  const s = host?.scale != null && host.scale > 0.1 ? host.scale : W > 0 && w > 0 ? W / w : 1;
  const known = W > 0 && H > 0;
  const out: ResolutionChoice[] = [];
  const ids = new Set<string>();
  const add = (c: ResolutionChoice) => {
    if (ids.has(c.id)) return;
    if (c.maxW != null && c.maxH != null && !fitsHost(W, H, c.maxW, c.maxH)) return;
    ids.add(c.id);
    out.push(c);
  };
  const fitted = (sw: number, sh: number): string | null => {
    if (!known) return null;
    const f = fitWithin(W, H, sw, sh);
    return f.width === sw && f.height === sh ? null : `${f.width}×${f.height}`;
  };
  const size = (sw: number, sh: number, extra: Partial<ResolutionChoice>): ResolutionChoice => ({
    id: resolutionModeId(sw, sh), label: `${sw} × ${sh}`, sub: null, maxW: sw, maxH: sh, fromHost: false, hidpi: false,
    osSettable: false, group: 'other', ...extra,
  });

  add(follow(W > 0 ? `物理 ${W} × ${H}` : '按被控物理分辨率推流'));
  if (known) add(size(W, H, { sub: '被控物理像素 · 原画上限', fromHost: true, group: 'host' }));
  if (w > 0 && h > 0 && (w !== W || h !== H)) {
    add(size(w, h, {
      id: resolutionModeId(w, h, true), label: `${w} × ${h} (HiDPI)`, sub: `逻辑点 · scale≈${s.toFixed(1)}`, fromHost: true, hidpi: true, group: 'host',
    }));
  }
  for (const [sw, sh] of largeSizes) {
    const f = fitted(sw, sh);
    add(size(sw, sh, { sub: f ? `推流上限 · 实际约 ${f}` : '推流上限', group: 'primary' }));
  }
  for (const [sw, sh] of otherSizes) {
    const f = fitted(sw, sh);
    add(size(sw, sh, { sub: f ? `实际约 ${f}` : null, group: 'other' }));
  }
  for (const [sw, sh] of hidpiSizes) {
    const f = fitted(sw, sh);
    add(size(sw, sh, {
      id: resolutionModeId(sw, sh, true), label: `${sw} × ${sh} (HiDPI)`, sub: f ? `推流上限 · 实际约 ${f}` : '高清晰度编码偏好', hidpi: true, group: 'hidpi',
    }));
  }
  return out;
}

/** The choices when the agent offered its own modes. */
export function choicesFromModes(modes: DisplayMode[], host: ChoiceHost | null): ResolutionChoice[] {
  const W = host?.width ?? 0;
  const H = host?.height ?? 0;
  const out: ResolutionChoice[] = [follow(W > 0 && H > 0 ? `${W} × ${H}` : null)];
  const ids = new Set(['follow']);
  for (const m of modes) {
    const id = resolutionModeId(m.width, m.height, m.hidpi);
    if (ids.has(id)) continue;
    ids.add(id);
    out.push({
      id,
      label: m.label ?? `${m.width} × ${m.height}${m.hidpi ? ' (HiDPI)' : ''}`,
      sub: m.sub ?? (m.osSettable ? '可改系统' : null),
      maxW: m.width,
      maxH: m.height,
      fromHost: false,
      hidpi: m.hidpi,
      osSettable: m.osSettable,
      group: m.hidpi ? 'hidpi' : m.width >= 2560 ? 'primary' : 'other',
    });
  }
  return out;
}

export function frameRateChoices(o: { measured: number; highAllowed: boolean }): number[] {
  if (o.highAllowed || o.measured >= 110) return [30, 60, 90, 144];
  if (o.measured >= 80) return [30, 60, 90];
  return [30, 60];
}

const RATES: Record<string, number> = { clear: 3_500, hd: 10_000, original: 25_000 };

export function estimateMbPerMinute(quality: string, adaptive: boolean, frameRate: number): number {
  const rate = adaptive || quality === 'auto' ? 25_000 : (RATES[quality] ?? 10_000);
  const f = Math.min(1.35, Math.max(0.85, (Number.isFinite(frameRate) ? frameRate : 30) / 30));
  return Math.max(1, Math.round((rate * f * 60) / 8 / 1024));
}

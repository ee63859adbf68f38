import { describe, expect, it } from 'vitest';
import {
  applyPathFloor,
  evenPx,
  fitWithin,
  fitsHost,
  hardBackoffMs,
  normaliseResolutionMode,
  parseResolutionMode,
  resolutionModeId,
  resolutionModeTune,
  sizeForPreset,
  tuneSignature,
} from './sizing';

describe('small sizing rules', () => {
  it('evenPx floors to even and never below 2', () => {
    expect([evenPx(7), evenPx(8), evenPx(1), evenPx(-4), evenPx(1921.9)]).toEqual([6, 8, 2, 2, 1920]);
  });

  it('fitWithin never enlarges and uses the cap when the host is unknown', () => {
    expect(fitWithin(2560, 1440, 1280, 720)).toEqual({ width: 1280, height: 720 });
    expect(fitWithin(1440, 900, 1920, 1080)).toEqual({ width: 1440, height: 900 });
    expect(fitWithin(0, 0, 1281, 721)).toEqual({ width: 1280, height: 720 });
    expect(fitWithin(1920, 1200, 1920, 1080)).toEqual({ width: 1728, height: 1080 });
  });

  it.each([
    [1680, 1050, 960, 540, 864, 540],
    [2736, 1824, 1920, 1080, 1620, 1080],
    [3000, 2000, 2048, 1152, 1728, 1152],
    [2880, 1800, 1920, 1200, 1920, 1200],
  ])('fitWithin %d × %d into %d × %d is exactly %d × %d', (hw, hh, cw, ch, ew, eh) => {
    expect(fitWithin(hw, hh, cw, ch)).toEqual({ width: ew, height: eh });
  });

  it('fitsHost allows two pixels of slack', () => {
    expect(fitsHost(1920, 1080, 1922, 1082)).toBe(true);
    expect(fitsHost(1920, 1080, 1924, 1080)).toBe(false);
    expect(fitsHost(0, 0, 9999, 9999)).toBe(true);
  });

  it.each<[unknown, ReturnType<typeof parseResolutionMode>]>([
    ['follow', null],
    ['Native', null],
    ['follow_host', null],
    [' 720P ', { width: 1280, height: 720, hidpi: false }],
    ['4k', { width: 3840, height: 2160, hidpi: false }],
    ['1440p', { width: 2560, height: 1440, hidpi: false }],
    ['1920x1080', { width: 1920, height: 1080, hidpi: false }],
    ['1920 × 1080', { width: 1920, height: 1080, hidpi: false }],
    ['2560x1440@HiDPI', { width: 2560, height: 1440, hidpi: true }],
    ['159x600', null],
    ['800x119', null],
    ['abc', null],
    ['1920x', null],
    [42, null],
  ])('parseResolutionMode(%j)', (text, want) => {
    expect(parseResolutionMode(text)).toEqual(want);
  });

  it('normalises unreadable stored modes to follow', () => {
    expect(['follow', 'native', '1280x720', 'junk', '100x100'].map(normaliseResolutionMode)).toEqual([
      'follow',
      'native',
      '1280x720',
      'follow',
      'follow',
    ]);
  });

  it('ids, signatures and hard back-off', () => {
    expect(resolutionModeId(1921, 1081)).toBe('1920x1080');
    expect(resolutionModeId(1280, 720, true)).toBe('1280x720@hidpi');
    expect(tuneSignature('hd', 1920, 1080, 30)).toBe('hd|1920x1080|30');
    expect(tuneSignature('hd', 1920, 1080, 30, 78)).toBe('hd|1920x1080|30|q78');
    expect([0, 1, 2, 3, 4, 5, 6].map((n) => Math.round(hardBackoffMs(n) * 1000) / 1000)).toEqual([
      1800, 2790, 4324.5, 6702.975, 10389.611, 14000, 14000,
    ]);
  });
});

describe('sizeForPreset', () => {
  it.each<[string, { width: number; height: number } | null, number, number]>([
    ['clear', null, 1280, 720],
    ['hd', null, 1920, 1080],
    ['auto', null, 1920, 1080],
    ['original', null, 2560, 1440],
    ['hd', { width: 1440, height: 900 }, 1440, 900],
    ['original', { width: 1440, height: 900 }, 1440, 900],
    ['clear', { width: 1440, height: 900 }, 1280, 800],
    ['hd', { width: 2560, height: 1440 }, 1920, 1080],
    ['original', { width: 3840, height: 2160 }, 3840, 2160],
    ['hd', { width: 1080, height: 1920 }, 1080, 1920],
    ['clear', { width: 1366, height: 768 }, 1280, 718],
  ])('%s on host %j gives %d × %d', (preset, host, w, h) => {
    const r = sizeForPreset(preset, host);
    expect([r.width, r.height]).toEqual([w, h]);
  });

  it('carries the preset figures', () => {
    expect(sizeForPreset('auto')).toMatchObject({ quality: 'hd', frameRate: 30, kbps: 10_000, jpegQuality: 90, longEdge: 1920 });
    expect(sizeForPreset('original')).toMatchObject({ kbps: 25_000, jpegQuality: 95, longEdge: 2560 });
  });
});

describe('applyPathFloor', () => {
  it.each([
    [400, 300, 480, 360],
    [320, 200, 480, 300],
    [480, 270, 480, 270],
    [1281, 721, 1280, 720],
    [1, 1, 480, 480],
    [440, 330, 480, 360],
    [352, 198, 480, 270],
    [298, 224, 480, 360],
  ])('%d × %d gives %d × %d', (w, h, ew, eh) => {
    expect(applyPathFloor(w, h)).toEqual({ width: ew, height: eh });
  });
});

describe('resolutionModeTune', () => {
  const host = { width: 2560, height: 1440 };
  it.each<[string, string, typeof host | null, ReturnType<typeof resolutionModeTune>]>([
    ['follow', 'hd', host, { width: 2560, height: 1440, jpegQuality: 90, resolution: 'follow' }],
    ['native', 'original', host, { width: 2560, height: 1440, jpegQuality: 95, resolution: 'follow' }],
    ['follow', 'clear', null, { width: 1920, height: 1080, jpegQuality: 84, resolution: 'follow' }],
    ['junk', 'auto', null, { width: 1920, height: 1080, jpegQuality: 90, resolution: 'follow' }],
    ['1280x720', 'hd', host, { width: 1280, height: 720, jpegQuality: 90, resolution: '1280x720' }],
    ['1280x720@hidpi', 'hd', host, { width: 1280, height: 720, jpegQuality: 96, resolution: '1280x720@hidpi' }],
    ['1280x720@hidpi', 'clear', host, { width: 1280, height: 720, jpegQuality: 90, resolution: '1280x720@hidpi' }],
    ['3840x2160', 'hd', host, { width: 2560, height: 1440, jpegQuality: 90, resolution: '3840x2160' }],
    ['1279x721', 'hd', null, { width: 1278, height: 720, jpegQuality: 90, resolution: '1278x720' }],
  ])('%s / %s', (mode, quality, h, want) => {
    expect(resolutionModeTune(mode, quality, h)).toEqual(want);
  });
});

import { describe, expect, it } from 'vitest';
import { buildResolutionModes, choicesFromModes, estimateMbPerMinute, frameRateChoices } from './resolutionChoices';
import { parseDisplayMode, type DisplayMode } from './displayModel';

describe('built-in resolution choices', () => {
  it('a 1920 × 1080 host offers nothing larger than itself', () => {
    const c = buildResolutionModes({ width: 1920, height: 1080 });
    expect(c[0]).toMatchObject({ id: 'follow', label: '跟随被控端', sub: '物理 1920 × 1080', group: 'host' });
    expect(c[1]).toMatchObject({ id: '1920x1080', label: '1920 × 1080', sub: '被控物理像素 · 原画上限', group: 'host', fromHost: true });
    expect(c.some((x) => (x.maxW ?? 0) > 1922 || (x.maxH ?? 0) > 1082)).toBe(false);
    expect(c.some((x) => x.id === '2560x1440')).toBe(false);
    expect(c.filter((x) => x.group === 'primary')).toEqual([]);
    expect(c.some((x) => x.id === '1600x1200')).toBe(false);
    expect(c.find((x) => x.id === '1344x1008')?.sub).toBe('实际约 1344×756');
    expect(c.find((x) => x.id === '1280x720')?.sub).toBeNull();
    expect(c.find((x) => x.id === '1920x1080@hidpi')).toMatchObject({ label: '1920 × 1080 (HiDPI)', sub: '高清晰度编码偏好', group: 'hidpi' });
    expect(new Set(c.map((x) => x.id)).size).toBe(c.length);
  });

  it('a HiDPI host gets its logical size and fitted sizes', () => {
    const c = buildResolutionModes({ width: 2880, height: 1800, logicalWidth: 1440, logicalHeight: 900 });
    expect(c[2]).toMatchObject({ id: '1440x900@hidpi', label: '1440 × 900 (HiDPI)', sub: '逻辑点 · scale≈2.0', hidpi: true, group: 'host' });
    expect(c.find((x) => x.id === '2560x1440')).toMatchObject({ group: 'primary', sub: '推流上限 · 实际约 2304×1440' });
    expect(c.find((x) => x.id === '2560x1440@hidpi')?.sub).toBe('推流上限 · 实际约 2304×1440');
    expect(c.some((x) => x.id === '3840x2160')).toBe(false);
  });

  it('without a host every size is offered and none is fitted', () => {
    const c = buildResolutionModes(null);
    expect(c[0].sub).toBe('按被控物理分辨率推流');
    expect(c.find((x) => x.id === '3840x2160')?.sub).toBe('推流上限');
    expect(c.filter((x) => x.group === 'other').every((x) => x.sub === null)).toBe(true);
    // 1920x1080 of the "other" table is not repeated by the large table; 3360x1890 appears once plain and once HiDPI
    expect(c.filter((x) => x.id === '3360x1890')).toHaveLength(1);
    expect(c.filter((x) => x.id === '3360x1890@hidpi')).toHaveLength(1);
    expect(c.every((x) => !x.osSettable)).toBe(true);
  });
});

describe('choices from the agent modes', () => {
  it('follow first, then the modes by group', () => {
    const modes = [
      { width: 2560, height: 1440, os_settable: true },
      { width: 1920, height: 1080, label: 'Full HD', sub: '60 Hz' },
      { width: 1440, height: 900, hidpi: true },
      { width: 1920, height: 1080 },
    ].map(parseDisplayMode) as DisplayMode[];
    const c = choicesFromModes(modes, { width: 2560, height: 1440 });
    expect(c.map((x) => [x.id, x.label, x.sub, x.group, x.osSettable])).toEqual([
      ['follow', '跟随被控端', '2560 × 1440', 'host', false],
      ['2560x1440', '2560 × 1440', '可改系统', 'primary', true],
      ['1920x1080', 'Full HD', '60 Hz', 'other', false],
      ['1440x900@hidpi', '1440 × 900 (HiDPI)', null, 'hidpi', false],
    ]);
    expect(choicesFromModes([], null)[0].sub).toBeNull();
  });
});

describe('sheet figures', () => {
  it.each<[number, boolean, number[]]>([
    [0, true, [30, 60, 90, 144]],
    [110, false, [30, 60, 90, 144]],
    [80, false, [30, 60, 90]],
    [79, false, [30, 60]],
  ])('measured %d, high %s', (measured, highAllowed, want) => expect(frameRateChoices({ measured, highAllowed })).toEqual(want));

  it.each<[string, boolean, number, number]>([
    ['hd', false, 30, 73],
    ['hd', false, 60, 99],
    ['clear', false, 30, 26],
    ['original', false, 60, 247],
    ['clear', true, 30, 183],
    ['auto', false, 30, 183],
    ['clear', false, 10, 22],
  ])('%s adaptive %s at %d fps: %d MB/min', (q, a, f, want) => expect(estimateMbPerMinute(q, a, f)).toBe(want));
});

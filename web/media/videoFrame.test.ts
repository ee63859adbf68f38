// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { DISPLAY_PREF_KEY, parseVideoPlaintext, readDisplayPref, routeVideoTag, sniffVideoCodec } from './videoFrame';

describe('video plaintexts', () => {
  it.each([
    [[0xff, 0xd8, 0xff], 'Jpeg'],
    [[0xff, 0xd8], 'Unknown'],
    [[0, 0, 0, 1, 0x67], 'H264'],
    [[0, 0, 1], 'H264'],
    [[0, 0, 0], 'Unknown'],
    [[0x89, 0x50, 0x4e, 0x47], 'Unknown'],
  ])('%j is %s', (bytes, codec) => {
    expect(sniffVideoCodec(new Uint8Array(bytes))).toBe(codec);
  });

  it('reads the key flag and the picture behind it', () => {
    expect(parseVideoPlaintext(new Uint8Array([7]))).toBeNull();
    const p = parseVideoPlaintext(new Uint8Array([2, 0, 0, 1, 0x65]));
    expect(p).toMatchObject({ key: true, codec: 'H264' });
    expect(Array.from(p!.picture)).toEqual([0, 0, 1, 0x65]);
    expect(parseVideoPlaintext(new Uint8Array([0, 0xff, 0xd8, 0xff]))?.key).toBe(false);
  });

  it.each([
    ['primary', 'main', null],
    ['secondary', null, 'main'],
    ['both', 'main', 'pip'],
  ] as const)('with preference %s, VIDE goes to %s and VID2 to %s', (pref, vide, vid2) => {
    expect(routeVideoTag('VIDE', pref)).toBe(vide);
    expect(routeVideoTag('VID2', pref)).toBe(vid2);
  });

  it('reads a missing or unknown stored preference as both', () => {
    localStorage.removeItem(DISPLAY_PREF_KEY);
    expect(readDisplayPref()).toBe('both');
    localStorage.setItem(DISPLAY_PREF_KEY, 'Primary');
    expect(readDisplayPref()).toBe('both');
    localStorage.setItem(DISPLAY_PREF_KEY, 'secondary');
    expect(readDisplayPref()).toBe('secondary');
  });
});

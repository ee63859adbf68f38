import { describe, expect, it } from 'vitest';
import { readIndexBand } from './indexBand';
import { indexBandPixels } from './testing/fakes';

describe('readIndexBand', () => {
  it.each([
    [1920, 1080, 0],
    [1920, 1080, 0xabc],
    [1280, 720, 4095],
    [640, 360, 1],
    [64, 32, 0x801],
  ])('reads the index a %ix%i picture spells (%i)', (w, h, index) => {
    expect(readIndexBand(indexBandPixels(w, h, index), w, h)).toBe(index);
  });

  it('answers null for pictures without guard cells, too small, or pixels shorter than the size', () => {
    const band = indexBandPixels(320, 180, 5);
    const noGuards = band.slice();
    noGuards.fill(16, 171 * 320 * 4, 172 * 320 * 4); // the middle row of the band, all dark
    expect(readIndexBand(noGuards, 320, 180)).toBeNull();
    expect(readIndexBand(new Uint8ClampedArray(320 * 180 * 4), 320, 180)).toBeNull();
    expect(readIndexBand(indexBandPixels(15, 15, 3), 15, 15)).toBeNull();
    expect(readIndexBand(band.subarray(0, band.length - 4), 320, 180)).toBeNull();
  });
});

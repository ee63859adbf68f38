import { describe, expect, it } from 'vitest';
import { fitContain, pictureBoxSize } from './pictureBox';

describe('picture box', () => {
  it.each([
    { area: [390, 700], pic: [1920, 1080], box: [390, 219] },
    { area: [844, 390], pic: [1920, 1080], box: [693, 390] },
    { area: [1000, 1000], pic: [100, 50], box: [1000, 500] },
    { area: [300, 300], pic: [1, 1080], box: [0, 0] },
    { area: [1.5, 300], pic: [100, 100], box: [0, 0] },
  ])('$pic in $area is $box', ({ area, pic, box }) => {
    const r = fitContain(area[0], area[1], pic[0], pic[1]);
    expect([r.width, r.height]).toEqual(box);
  });

  it('falls back to the smaller of picture and area on each axis', () => {
    expect(pictureBoxSize({ width: 390, height: 700 }, { width: 300, height: 1 })).toEqual({ width: 300, height: 1 });
    expect(pictureBoxSize({ width: 390, height: 700 }, { width: 1920, height: 1080 })).toEqual({ width: 390, height: 219 });
  });
});

// The box that holds the main canvas: the picture fitted into the picture area, enlarged if
// need be, keeping its proportions.

export interface Size {
  width: number;
  height: number;
}

/** 0 × 0 when any value is under 2. */
export function fitContain(areaW: number, areaH: number, picW: number, picH: number): Size {
  if (areaW < 2 || areaH < 2 || picW < 2 || picH < 2) return { width: 0, height: 0 };
  const scale = Math.min(areaW / picW, areaH / picH);
  return {
    width: Math.min(Math.floor(areaW), Math.max(2, Math.floor(picW * scale))),
    height: Math.min(Math.floor(areaH), Math.max(2, Math.floor(picH * scale))),
  };
}

/** The box size; without a usable fit it takes min(picture, area) on each axis. */
export function pictureBoxSize(area: Size, picture: Size): Size {
  const fit = fitContain(area.width, area.height, picture.width, picture.height);
  if (fit.width > 0 && fit.height > 0) return fit;
  return { width: Math.min(picture.width, area.width), height: Math.min(picture.height, area.height) };
}

// The index a test picture spells in its bottom band, read from the RGBA pixels of the painted
// picture: a white guard cell at each end and twelve cells between, one bit each (white 1, black
// 0), across the middle row of the band. Benchmarks ask for it to tell which picture was painted
// where it is painted, without reading the canvas back.

const BITS = 12;
const CELLS = BITS + 2;
const MIN_SIDE = 16;

/** The picture's index, or null when its band is not an index band (no white guard cells). */
export function readIndexBand(px: ArrayLike<number>, width: number, height: number): number | null {
  if (width < MIN_SIDE || height < MIN_SIDE || px.length < width * height * 4) return null;
  const cellW = Math.floor(width / CELLS);
  const bandH = Math.max(8, Math.floor(height / 10));
  const row = Math.floor((2 * height - bandH) / 2) * width * 4;
  const lum = (k: number) => {
    const o = row + Math.floor((k + 0.5) * cellW) * 4;
    return (px[o] + px[o + 1] + px[o + 2]) / 3;
  };
  if (lum(0) <= 160 || lum(CELLS - 1) <= 160) return null;
  let v = 0;
  for (let k = 1; k < CELLS - 1; k++) v = (v << 1) | (lum(k) > 128 ? 1 : 0);
  return v;
}

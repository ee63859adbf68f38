// Cutting encoder output into pictures: concatenated JPEG files, and H.264 Annex B into access units.

/** Splits a run of concatenated JPEG files; a trailing incomplete file is returned as `rest`. */
export function splitJpegs(data: Buffer): { pictures: Buffer[]; rest: Buffer } {
  const pictures: Buffer[] = [];
  let start = 0;
  while (start + 4 <= data.length) {
    if (data[start] !== 0xff || data[start + 1] !== 0xd8) throw new Error(`no JPEG start at ${start}`);
    const end = jpegEnd(data, start);
    if (end < 0) break;
    pictures.push(Buffer.from(data.subarray(start, end)));
    start = end;
  }
  return { pictures, rest: Buffer.from(data.subarray(start)) };
}

/** Offset just past the EOI of the JPEG at `start`, or -1 when it is not complete yet. */
function jpegEnd(d: Buffer, start: number): number {
  let i = start + 2;
  // Marker segments up to the start of scan, then entropy-coded data up to EOI.
  while (i + 2 <= d.length) {
    if (d[i] !== 0xff) throw new Error(`bad JPEG marker at ${i}`);
    const m = d[i + 1];
    if (m === 0xff) {
      i++;
      continue;
    }
    if (m === 0xd9) return i + 2;
    if ((m >= 0xd0 && m <= 0xd7) || m === 0x01) {
      i += 2;
      continue;
    }
    if (i + 4 > d.length) return -1;
    const len = d.readUInt16BE(i + 2);
    i += 2 + len;
    if (m === 0xda) {
      // Scan data: FF 00 is a stuffed byte, FF D0..D7 restart markers; any other marker ends it.
      while (i + 1 < d.length) {
        if (d[i] === 0xff && d[i + 1] !== 0x00 && !(d[i + 1] >= 0xd0 && d[i + 1] <= 0xd7)) break;
        i++;
      }
      if (i + 1 >= d.length) return -1;
    }
  }
  return -1;
}

export interface AccessUnit {
  data: Buffer;
  key: boolean;
}

/** NAL units of an Annex B stream, each with its start code. */
export function nalUnits(data: Buffer): Buffer[] {
  const starts: number[] = [];
  for (let i = 0; i + 3 <= data.length; i++) {
    if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 1) {
      starts.push(i > 0 && data[i - 1] === 0 ? i - 1 : i);
      i += 2;
    }
  }
  return starts.map((s, k) => data.subarray(s, k + 1 < starts.length ? starts[k + 1] : data.length));
}

export function nalType(nal: Buffer): number {
  const off = nal[2] === 1 ? 3 : 4;
  return nal[off] & 0x1f;
}

/**
 * Groups NAL units into access units: a new unit begins at an access unit delimiter (9), or,
 * without delimiters, at SPS/PPS/SEI before a picture or at a slice whose first_mb is 0.
 */
export function accessUnits(data: Buffer): AccessUnit[] {
  const units: AccessUnit[] = [];
  let cur: Buffer[] = [];
  let hasSlice = false;
  const flush = () => {
    if (!cur.length) return;
    const buf = Buffer.concat(cur);
    units.push({ data: buf, key: cur.some((n) => nalType(n) === 5) });
    cur = [];
    hasSlice = false;
  };
  for (const nal of nalUnits(data)) {
    const t = nalType(nal);
    const firstMbZero = (t === 1 || t === 5) && (nal[nal[2] === 1 ? 4 : 5] & 0x80) !== 0;
    if (hasSlice && (t === 9 || t === 7 || t === 8 || t === 6 || ((t === 1 || t === 5) && firstMbZero))) flush();
    cur.push(nal);
    if (t === 1 || t === 5) hasSlice = true;
  }
  flush();
  return units;
}

// Video plaintexts (`VIDE`, `VID2`): a key-frame flag byte, then one JPEG file or one H.264
// access unit in Annex B form; and the routing of the two tags by the display preference.
import { readText, writeText } from '../shared/lib/storage';

export type VideoCodec = 'Jpeg' | 'H264' | 'Unknown';
export type VideoTarget = 'main' | 'pip';
export type DisplayPref = 'primary' | 'secondary' | 'both';

export const DISPLAY_PREF_KEY = 'dravik/displayPref';

export interface VideoPicture {
  key: boolean;
  picture: Uint8Array;
  codec: VideoCodec;
}

export function sniffVideoCodec(p: Uint8Array): VideoCodec {
  if (p.length >= 3 && p[0] === 0xff && p[1] === 0xd8 && p[2] === 0xff) return 'Jpeg';
  if (p.length >= 4 && p[0] === 0 && p[1] === 0 && p[2] === 0 && p[3] === 1) return 'H264';
  if (p.length >= 3 && p[0] === 0 && p[1] === 0 && p[2] === 1) return 'H264';
  return 'Unknown';
}

/** The picture behind the flag byte; null for a plaintext of 0 or 1 byte. */
export function parseVideoPlaintext(bytes: Uint8Array): VideoPicture | null {
  if (bytes.length <= 1) return null;
  const picture = bytes.subarray(1);
  return { key: bytes[0] !== 0, picture, codec: sniffVideoCodec(picture) };
}

export function parseDisplayPref(v: string | null): DisplayPref {
  return v === 'primary' || v === 'secondary' || v === 'both' ? v : 'both';
}

export const readDisplayPref = (): DisplayPref => parseDisplayPref(readText(DISPLAY_PREF_KEY));
export const writeDisplayPref = (p: DisplayPref): void => writeText(DISPLAY_PREF_KEY, p);

/** Where a received picture goes, or null when the preference drops it. */
export function routeVideoTag(tag: 'VIDE' | 'VID2', pref: DisplayPref): VideoTarget | null {
  if (tag === 'VIDE') return pref === 'secondary' ? null : 'main';
  if (pref === 'primary') return null;
  return pref === 'secondary' ? 'main' : 'pip';
}

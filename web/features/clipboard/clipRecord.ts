// Reading the plaintext of a CLIP frame: a text record, an image record or bare text.

export type ClipRecord =
  | { kind: 'text'; text: string }
  | { kind: 'image'; format: string; bytes: Uint8Array };

export const CLIP_TEXT = 1;
export const CLIP_IMAGE = 2;

const utf8 = new TextDecoder();

/** The record, or null for one that is ignored (empty, or a short image record). */
export function parseClipRecord(rec: Uint8Array): ClipRecord | null {
  if (rec.length === 0) return null;
  if (rec[0] === CLIP_TEXT) return { kind: 'text', text: utf8.decode(rec.subarray(1)) };
  if (rec[0] === CLIP_IMAGE) {
    if (rec.length < 5) return null;
    const format = String.fromCharCode(...rec.subarray(1, 5)).replace(/ +$/, '');
    return { kind: 'image', format, bytes: rec.subarray(5) };
  }
  return { kind: 'text', text: utf8.decode(rec) };
}

/** File extension for an image format: lower case, a-z and 0-9 only, "png" when empty, "jpeg" as "jpg". */
export function imageExtension(format: string): string {
  const ext = format.toLowerCase().replace(/[^a-z0-9]/g, '');
  if (!ext) return 'png';
  return ext === 'jpeg' ? 'jpg' : ext;
}

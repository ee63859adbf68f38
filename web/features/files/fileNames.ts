// File names from the peer: cut to what a file system holds, and made safe to show.

export const MAX_NAME_BYTES = 255;

const enc = new TextEncoder();

/** The longest prefix of `name` (whole code points) whose UTF-8 form fits in `maxBytes`. */
export function cutUtf8(name: string, maxBytes = MAX_NAME_BYTES): string {
  if (name.length * 3 <= maxBytes) return name;
  let bytes = 0;
  let end = 0;
  for (const ch of name) {
    const n = enc.encode(ch).length;
    if (bytes + n > maxBytes) break;
    bytes += n;
    end += ch.length;
  }
  return name.slice(0, end);
}

/** What the page shows of a name or path: each format or control character becomes U+FFFD. */
export { shownText as shownName } from '../../shared/lib/shownText';

// The size of chat texts: the 8 KiB send limit and UTF-8 byte counts.

/** Largest chat text, in UTF-8 bytes: what is sent, and what an incoming line is cut to. */
export const CHAT_MAX_BYTES = 8192;

/** UTF-8 length of a text, counted without encoding it (a lone surrogate counts as U+FFFD). */
export function utf8Length(s: string): number {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        n += 4;
        i++;
      } else n += 3;
    } else n += 3;
  }
  return n;
}

/** The longest prefix (at most 8,192 UTF-16 units) whose UTF-8 form fits; `cut` when shortened. */
export function fitChatText(text: string, maxBytes = CHAT_MAX_BYTES): { text: string; cut: boolean } {
  if (utf8Length(text) <= maxBytes) return { text, cut: false };
  // The prefix's UTF-8 length only grows with its length: search for the longest that fits.
  let lo = 0;
  let hi = Math.min(text.length, maxBytes);
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (utf8Length(text.slice(0, mid)) <= maxBytes) lo = mid;
    else hi = mid - 1;
  }
  // Never end on half of a surrogate pair (it would arrive as U+FFFD).
  const last = text.charCodeAt(lo - 1);
  if (lo > 0 && last >= 0xd800 && last <= 0xdbff) lo--;
  return { text: text.slice(0, lo), cut: true };
}

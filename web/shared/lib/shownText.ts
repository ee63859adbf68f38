// Text from a peer as the page shows it: format controls (bidi overrides and isolates, marks,
// zero-width characters: every Cf), control characters and lone surrogates each become U+FFFD, so
// what is shown cannot reorder or hide the text around it.
const UNSAFE = /[\p{Cf}\p{Cc}\p{Cs}\u2028\u2029]/gu;

export function shownText(text: string): string {
  return text.replace(UNSAFE, '\uFFFD');
}

// Text from the peer as the page shows it: every format or control character (bidi overrides and
// isolates, marks, zero-width characters: every Cf), control character and lone surrogate becomes
// U+FFFD, so that what is drawn reads as what it is.
const UNSAFE = /[\p{Cf}\p{Cc}\p{Cs}\u2028\u2029]/gu;

export const shownText = (text: string): string => text.replace(UNSAFE, '\uFFFD');

// Web pages of other sites open in a new browsing context; the shell hands that to the desktop's
// browser, so nothing of theirs ever loads in the app view.

/** An absolute http or https address with a host. */
export const isWebAddress = (url: string | null | undefined): url is string =>
  typeof url === 'string' && /^https?:\/\/[^\s/?#@]*[^\s/?#@:][^\s]*$/i.test(url);

/** Opens `url` in a new browsing context with no way back to this page; true when one opened. */
export function openNewWindow(url: string): boolean {
  if (!isWebAddress(url)) return false;
  try {
    const w = window.open(url, '_blank');
    if (!w) return false;
    w.opener = null;
    return true;
  } catch {
    return false;
  }
}

// A fetch whose whole answer, head and body, comes within a time limit.

/** The answer and its text within `ms`; past it the fetch is aborted and fails. */
export async function fetchText(
  url: string,
  init: RequestInit,
  ms: number,
  fetchFn: typeof fetch = fetch,
): Promise<{ res: Response; text: string }> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), ms);
  try {
    const res = await fetchFn(url, { ...init, signal: ctl.signal });
    return { res, text: await res.text() };
  } finally {
    clearTimeout(timer);
  }
}

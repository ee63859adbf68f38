// A fetch whose whole answer, head and body, comes within a time limit.

/** The answer and its text within `ms`; past it, or once `init.signal` aborts, the fetch is aborted and fails. */
export async function fetchText(
  url: string,
  init: RequestInit,
  ms: number,
  fetchFn: typeof fetch = fetch,
): Promise<{ res: Response; text: string }> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), ms);
  const outer = init.signal;
  const stop = () => ctl.abort();
  if (outer?.aborted) stop();
  outer?.addEventListener('abort', stop);
  try {
    const res = await fetchFn(url, { ...init, signal: ctl.signal });
    return { res, text: await res.text() };
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', stop);
  }
}

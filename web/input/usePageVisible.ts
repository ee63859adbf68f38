// Whether the page is shown: a hidden page gets no animation frames, so what polls on them stops.
import { useSyncExternalStore } from 'react';

const visible = (): boolean => typeof document === 'undefined' || document.visibilityState !== 'hidden';

function subscribe(fn: () => void): () => void {
  document.addEventListener('visibilitychange', fn);
  return () => document.removeEventListener('visibilitychange', fn);
}

export function usePageVisible(): boolean {
  return useSyncExternalStore(subscribe, visible, () => true);
}

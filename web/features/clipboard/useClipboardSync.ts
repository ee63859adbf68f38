import { useEffect, useRef } from 'react';
import type { CtrlLink } from '../shared/sessionLink';
import type { ClipHashRef } from './clipHash';
import { startClipboardSync } from './clipboardSync';

export interface ClipboardSyncOptions {
  autoClipboard: boolean;
  /** The current end-to-end session id. */
  getSessionId(): string | null;
  ready: boolean;
  chState: string;
  kexState: string;
  getPeer(): CtrlLink | null;
  lastClipHashRef: ClipHashRef;
}

/** The sync loop while clipboard sync is on and the session is ready; a change of either restarts it. */
export function useClipboardSync(o: ClipboardSyncOptions): void {
  const latest = useRef(o);
  latest.current = o;
  const active = o.autoClipboard && o.ready;
  useEffect(() => {
    if (!active) return;
    const sync = startClipboardSync({
      getSessionId: () => latest.current.getSessionId(),
      getPeer: () => latest.current.getPeer(),
      isKexDone: () => latest.current.kexState === 'done',
      hash: latest.current.lastClipHashRef,
    });
    return () => sync.stop();
  }, [active]);
}

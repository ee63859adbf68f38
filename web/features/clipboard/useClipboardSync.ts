import { useEffect, useRef, type MutableRefObject } from 'react';
import type { CtrlLink } from '../shared/sessionLink';
import type { ClipHashRef } from './clipHash';
import { startClipboardSync } from './clipboardSync';

export interface ClipboardSyncOptions {
  autoClipboard: boolean;
  /** The current end-to-end session id, or a ref to it. */
  sessionId: string | null | MutableRefObject<string | null>;
  ready: boolean;
  chState: string;
  kexState: string;
  peerRef: MutableRefObject<CtrlLink | null>;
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
      getSessionId: () => {
        const id = latest.current.sessionId;
        return typeof id === 'object' && id !== null ? id.current : id;
      },
      getPeer: () => latest.current.peerRef.current,
      isKexDone: () => latest.current.kexState === 'done',
      hash: latest.current.lastClipHashRef,
    });
    return () => sync.stop();
  }, [active]);
}

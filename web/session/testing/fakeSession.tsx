// A session screen's context for component tests: store, entry points, signal handlers, the refs the
// features touch; `extra` replaces or adds members.
import { createRef, type ReactNode } from 'react';
import { createSessionStore, sessionSetters } from '../sessionStore';
import { EntryRegistry, SessionContext, SignalHandlers, type SessionContextValue } from '../sessionContext';
import type { SignalMessage } from '../signalingClient';

export function fakeSession(extra: Partial<SessionContextValue> = {}) {
  const store = createSessionStore(true);
  const entries = new EntryRegistry();
  const signals = new SignalHandlers();
  const sent: SignalMessage[] = [];
  const toasts: string[] = [];
  const ref = <T,>(v: T) => {
    const r = createRef<T>() as { current: T };
    r.current = v;
    return r;
  };
  entries.provide({ showToast: (t) => void toasts.push(t) });
  const value = {
    ...sessionSetters(store),
    store,
    entries,
    signals,
    call: entries.call.bind(entries),
    canvasRef: ref<HTMLCanvasElement | null>(null),
    pipCanvasRef: ref<HTMLCanvasElement | null>(null),
    peerRef: ref(null),
    audioRef: ref(null),
    lastVideoAtRef: ref(0),
    // a screen whose link is not up: no signalling client, no key, channels closed
    sigRef: ref(null),
    sessionIdRef: ref<string | null>(null),
    chOpenRef: ref(false),
    kexDoneRef: ref(false),
    sendFrame: () => false,
    sendMediaFrame: () => false,
    remoteOs: 'windows',
    sameAccount: false,
    sendSignal: (m: SignalMessage) => {
      sent.push(m);
      return true;
    },
    clearBuffering: () => store.setState({ buffering: null }),
    ...extra,
  } as unknown as SessionContextValue;
  const wrap = (children: ReactNode) => <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
  return { value, store, entries, signals, sent, toasts, wrap };
}

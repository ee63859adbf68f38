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

/** A screen whose link is up: an end-to-end session id, a signalling client and a peer link that
 * record what is sent (`sent`, `frames`); same account unless told otherwise. */
export function linkedSession(opts: { sameAccount?: boolean; sessionId?: string | null } = {}) {
  const frames: Uint8Array[] = [];
  const sent: SignalMessage[] = [];
  const sig = { send: (m: SignalMessage) => void sent.push(m) };
  const base = fakeSession({
    sameAccount: opts.sameAccount ?? true,
    sigRef: { current: sig },
    peerRef: { current: { send: (b: Uint8Array) => (frames.push(b), true) } },
    sessionIdRef: { current: opts.sessionId === undefined ? 'e2e-session' : opts.sessionId },
    sendSignal: (m: SignalMessage) => (sig.send(m), true),
  } as unknown as Partial<SessionContextValue>);
  return { ...base, sent, frames };
}

// A session screen's context with what these features touch, for component tests.
import type { ReactNode } from 'react';
import { EntryRegistry, SessionContext, SignalHandlers, type SessionContextValue } from '../../session/sessionContext';
import { createSessionStore, sessionSetters } from '../../session/sessionStore';
import type { SignalMessage } from '../../session/signalingClient';

export function fakeSession(opts: { sameAccount?: boolean; sessionId?: string | null } = {}) {
  const store = createSessionStore(true);
  const entries = new EntryRegistry();
  const signals = new SignalHandlers();
  const sent: SignalMessage[] = [];
  const frames: Uint8Array[] = [];
  const toasts: string[] = [];
  entries.provide({ showToast: (t) => void toasts.push(t) });
  const sig = { send: (m: SignalMessage) => void sent.push(m) };
  const value = {
    ...sessionSetters(store),
    store,
    entries,
    signals,
    call: entries.call.bind(entries),
    sameAccount: opts.sameAccount ?? true,
    sigRef: { current: sig },
    peerRef: { current: { send: (b: Uint8Array) => (frames.push(b), true) } },
    sessionIdRef: { current: opts.sessionId === undefined ? 'e2e-session' : opts.sessionId },
    sendSignal: (m: SignalMessage) => (sig.send(m), true),
  } as unknown as SessionContextValue;
  const wrap = (children: ReactNode) => <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
  return { value, store, entries, signals, sent, frames, toasts, wrap };
}

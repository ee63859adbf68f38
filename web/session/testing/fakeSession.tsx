// A session screen's context for component tests: store, entry points, signal handlers, the link's
// state behind its read-only view; `extra` replaces or adds members, and refs of the link's state
// given in it (`kexDoneRef` ...) replace the link's. `refs` is the link's state, for the test to set.
import type { ReactNode } from 'react';
import { linkView, makeLinkRefs, type SessionRefs } from '../linkState';
import { createSessionStore, sessionSetters } from '../sessionStore';
import { EntryRegistry, screenRefs, SessionContext, SignalHandlers, type SessionContextValue } from '../sessionContext';
import type { SignalMessage } from '../signalingClient';

type Extra = Partial<SessionContextValue> & Partial<SessionRefs>;

/** The members of a screen's context made from the link's state: its view, the surfaces and the commands. */
export function linkContext(refs: SessionRefs) {
  return {
    ...screenRefs(refs),
    link: linkView(refs),
    setDisplayPref: (p: SessionRefs['displayPrefRef']['current']) => void (refs.displayPrefRef.current = p),
    setAudioPlayback: (on: boolean) => void (refs.audioEnabledRef.current = on),
    notePictureAt: (at: number) => void (refs.lastVideoAtRef.current = Math.max(refs.lastVideoAtRef.current, at)),
    prepareOfferRestart: () => {
      refs.lastOfferAtRef.current = Date.now();
      refs.offerAnsweredRef.current = false;
    },
    restartIce: async () => {
      await refs.peerRef.current?.startOffer({ iceRestart: true });
    },
  };
}

export function fakeSession(extra: Extra = {}) {
  const store = createSessionStore(true);
  const entries = new EntryRegistry();
  const signals = new SignalHandlers();
  const sent: SignalMessage[] = [];
  const toasts: string[] = [];
  // a screen whose link is not up: no signalling client, no key, channels closed
  const refs = makeLinkRefs('both');
  const rest: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(extra)) {
    if (k in refs) (refs as unknown as Record<string, unknown>)[k] = v;
    else rest[k] = v;
  }
  entries.provide({ showToast: (t) => void toasts.push(t) });
  const value = {
    ...sessionSetters(store),
    store,
    entries,
    signals,
    call: entries.call.bind(entries),
    ...linkContext(refs),
    sendFrame: () => false,
    sendMediaFrame: () => false,
    sendSoundFrame: () => false,
    remoteOs: 'windows',
    sameAccount: false,
    sendSignal: (m: SignalMessage) => {
      sent.push(m);
      return true;
    },
    clearBuffering: () => store.setState({ buffering: null }),
    ...rest,
  } as unknown as SessionContextValue;
  const wrap = (children: ReactNode) => <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
  return { value, refs, store, entries, signals, sent, toasts, wrap };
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
  } as unknown as Extra);
  return { ...base, sent, frames };
}

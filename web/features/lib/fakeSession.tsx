// The session screen's test context as these features want it: a same-account session with an
// end-to-end session id, a signalling client and a peer link that record what is sent.
import { fakeSession as baseSession } from '../../session/testing/fakeSession';
import type { SessionContextValue } from '../../session/sessionContext';
import type { SignalMessage } from '../../session/signalingClient';

export function fakeSession(opts: { sameAccount?: boolean; sessionId?: string | null } = {}) {
  const frames: Uint8Array[] = [];
  const sent: SignalMessage[] = [];
  const sig = { send: (m: SignalMessage) => void sent.push(m) };
  const base = baseSession({
    sameAccount: opts.sameAccount ?? true,
    sigRef: { current: sig },
    peerRef: { current: { send: (b: Uint8Array) => (frames.push(b), true) } },
    sessionIdRef: { current: opts.sessionId === undefined ? 'e2e-session' : opts.sessionId },
    sendSignal: (m: SignalMessage) => (sig.send(m), true),
  } as unknown as Partial<SessionContextValue>);
  return { ...base, sent, frames };
}

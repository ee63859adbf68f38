// A session link with fake signalling, peer and native calls, for the link's tests.
import { vi } from 'vitest';
import { PeerLink, type PeerLinkOptions } from '../peerLink';
import { FakePc } from './fakePc';
import type { SessionRefs } from '../linkState';
import { EntryRegistry, SignalHandlers } from '../sessionContext';
import { SessionLink, type LinkDeps } from '../sessionLink';
import { createSessionStore, sessionSetters } from '../sessionStore';
import type { SignalingOptions, SignalMessage } from '../signalingClient';

export const KEY = 'ab'.repeat(32);

export function refs(): SessionRefs {
  const r = <T,>(v: T) => ({ current: v });
  return {
    sigRef: r(null), peerRef: r(null), sessionIdRef: r(null), localPubHexRef: r(null), kexSentRef: r(false),
    kexDoneRef: r(false), chOpenRef: r(false), offerAnsweredRef: r(false), lastOfferAtRef: r(0),
    confirmAcceptedRef: r(false), confirmRequestIdRef: r(null), audioEnabledRef: r(true),
    displayPrefRef: r('both'), sinkRef: r(null), pipSinkRef: r(null), audioRef: r(null), fileTxRef: r(null),
    fileRxRef: r(null), canvasRef: r(null), pipCanvasRef: r(null), lastVideoAtRef: r(0),
  } as SessionRefs;
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void; payload: Record<string, unknown> };

/** `realPeer`: the link makes real PeerLinks over fake connections (`real` lists them). */
export function setup(opts: { sameAccount?: boolean; manualDecrypt?: boolean; realPeer?: boolean; timing?: LinkDeps['timing'] } = {}) {
  const store = createSessionStore(true);
  const set = sessionSetters(store);
  const entries = new EntryRegistry();
  const signals = new SignalHandlers();
  const r = refs();
  const sent: SignalMessage[] = [];
  const calls: Array<{ cmd: string; payload: Record<string, unknown> }> = [];
  const decrypts: Pending[] = [];
  let sigOpts: SignalingOptions | null = null;
  let peerOpts: PeerLinkOptions | null = null;
  const sig = { connect: vi.fn(), send: (m: SignalMessage) => sent.push(m), close: vi.fn() };
  const makeFakePeer = () => ({
    startOffer: vi.fn(async () => {}),
    handleSignaling: vi.fn(async () => {}),
    close: vi.fn(),
    setIceServers: vi.fn(),
    signalingState: 'have-local-offer' as string,
    iceConnectionState: 'new' as string,
    connectionState: 'new' as string,
  });
  /** Every peer link made, in order, with its options; `peer` is the first. */
  const peers: Array<{ peer: ReturnType<typeof makeFakePeer>; opts: PeerLinkOptions }> = [];
  const peer = makeFakePeer();
  const real: Array<{ link: PeerLink; pc: FakePc }> = [];
  let generated = 0;
  let turnFetches = 0;
  const progress: string[] = [];
  const deps: LinkDeps = {
    async invoke<T>(cmd: string, payload: Record<string, unknown>) {
      calls.push({ cmd, payload });
      if (cmd === 'e2e_kex_generate') {
        generated++;
        return (generated === 1
          ? { sessionId: '0123456789abcdef', localPubkeyHex: 'cd'.repeat(32) }
          : { sessionId: `session-${generated}`, localPubkeyHex: generated.toString(16).padStart(2, '0').repeat(32) }) as T;
      }
      if (cmd === 'e2e_kex_derive') {
        await Promise.resolve();
        return null as T;
      }
      if (cmd === 'e2e_decrypt_wire') {
        return new Promise<T>((resolve, reject) => {
          const p = { resolve: resolve as (v: unknown) => void, reject, payload };
          if (opts.manualDecrypt) decrypts.push(p);
          else reject('crypto: open failed');
        });
      }
      throw new Error(`unexpected ${cmd}`);
    },
    // Credentials of their own each time, as a TURN service issues them.
    getIceServers: async () => [{ urls: 'turn:127.0.0.1:3478', username: `u${++turnFetches}`, credential: 'c' }],
    makeSignaling: (o) => ((sigOpts = o), sig),
    makePeer: (o) => {
      peerOpts = o;
      if (opts.realPeer) {
        const pc = new FakePc();
        const link = new PeerLink({ ...o, createPeerConnection: () => pc as unknown as RTCPeerConnection });
        real.push({ link, pc });
        return link;
      }
      const p = peers.length === 0 ? peer : makeFakePeer();
      peers.push({ peer: p, opts: o });
      return p;
    },
    progress: (t) => progress.push(t),
    now: () => Date.now(),
    forceRelay: () => false,
    timing: opts.timing,
  };
  let token: string | null = 'tok';
  const makeLink = () => new SessionLink(
    {
      room: 'room-1',
      token: () => token,
      userPhone: '13800001234',
      sameAccount: !!opts.sameAccount,
      nav: vi.fn(),
      refs: r,
      set,
      entries,
      signals,
      confirmState: () => store.getState().confirmState,
      kexState: () => store.getState().kexState,
      chState: () => store.getState().chState,
      chatOpen: () => store.getState().layers.chat,
        privacy: () => store.getState().privacy,
        sigStatus: () => store.getState().sigStatus,
        hasVideo: () => store.getState().hasVideo,
        gaveUp: () => store.getState().gaveUp,
        err: () => store.getState().err,
    },
    deps,
  );
  let link = makeLink();
  /** A new run on the same screen, as after a change of the account. */
  const relink = () => (link = makeLink());
  /** The token in force from now on (a refresh, or signing out with null). */
  const setToken = (t: string | null) => (token = t);
  const signal = async (m: SignalMessage) => {
    sigOpts!.onMessage(m);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  const kinds = () => sent.map((m) => m.kind);
  return {
    get link() {
      return link;
    },
    relink, setToken, sigOpts: () => sigOpts!, store, r, sent, kinds, calls, decrypts, sig, peer, peers, real, entries, signals, progress, signal,
    peerOpts: () => peerOpts!,
    /** The signalling client reports a status. */
    sigStatus: (st: Parameters<NonNullable<SignalingOptions['onStatus']>>[0]) => sigOpts!.onStatus!(st),
    derives: () => calls.filter((c) => c.cmd === 'e2e_kex_derive').length,
    turnFetches: () => turnFetches,
  };
}

export async function started(opts?: Parameters<typeof setup>[0]) {
  const t = setup(opts);
  await t.link.start();
  return t;
}

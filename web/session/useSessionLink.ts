// Runs the session link for as long as the screen is mounted; a new room or account restarts it. A
// refreshed token of the same account does not: the link reads the token when it needs one.
import { useEffect, useRef, useState } from 'react';
import { getTurnIceServers } from '../shared/api/turn';
import { currentToken } from '../shared/auth/accountRun';
import { invoke } from '../shared/platform/bridge';
import { readText } from '../shared/lib/storage';
import { addLocalMessage } from '../shared/messages/localMessages';
import { PeerLink } from './peerLink';
import type { SessionRefs } from './linkState';
import type { SessionContextValue } from './sessionContext';
import { type LinkDeps, SessionLink } from './sessionLink';
import { SignalingClient } from './signalingClient';
import { testTiming } from './testHooks';

export const FORCE_RELAY_KEY = 'dravik/forceRelay';

export function defaultLinkDeps(): LinkDeps {
  return {
    invoke: (cmd, payload, options) => invoke(cmd, payload, options),
    getIceServers: getTurnIceServers,
    makeSignaling: (o) => new SignalingClient(o),
    makePeer: (o) => new PeerLink(o),
    progress: (text) => {
      console.log(`[session] ${text}`);
      addLocalMessage('info', '启动', text);
    },
    now: () => Date.now(),
    forceRelay: () => readText(FORCE_RELAY_KEY) === 'true',
    timing: testTiming(),
  };
}

export interface SessionLinkInputs {
  /** Changes with the signed-in account (`useAccountRun`), not with a refreshed token. */
  account: number;
  userPhone: string | null;
  nav(path: string, opts?: { replace?: boolean }): void;
  deps?: LinkDeps;
}

declare module './sessionTypes' {
  interface SessionEntryPoints {
    /** Tears the running link down and sets it up again from the start (a new key pair). */
    restartLink(): void;
    /** The running link: every wait of the road starts its clock afresh. */
    retryLinkWaits(): void;
    /** The running link's peer key and session key cannot agree (an ICE restart cannot mend that). */
    linkKeysDisagree(): boolean;
    /** An ICE restart of the running link, with its TURN credentials fetched again. */
    restartLinkIce(): Promise<void>;
  }
}

/** The current run, for the screen's actions (reconnect, leave). */
export function useSessionLink(ctx: SessionContextValue, refs: SessionRefs, inputs: SessionLinkInputs) {
  const linkRef = useRef<SessionLink | null>(null);
  const latest = useRef(inputs);
  latest.current = inputs;
  const { room } = ctx;
  const { account } = inputs;
  const [runs, setRuns] = useState(0);
  useEffect(
    () =>
      ctx.entries.provide({
        restartLink: () => setRuns((n) => n + 1),
        retryLinkWaits: () => linkRef.current?.retryWaits(),
        linkKeysDisagree: () => linkRef.current?.keysDisagree() ?? false,
        restartLinkIce: async () => linkRef.current?.restartIce(),
      }),
    [ctx],
  );
  useEffect(() => {
    const { store } = ctx;
    const link = new SessionLink(
      {
        room,
        token: currentToken,
        userPhone: latest.current.userPhone,
        sameAccount: ctx.sameAccount,
        nav: (p, o) => latest.current.nav(p, o),
        refs,
        set: ctx,
        entries: ctx.entries,
        signals: ctx.signals,
        confirmState: () => store.getState().confirmState,
        kexState: () => store.getState().kexState,
        chState: () => store.getState().chState,
        chatOpen: () => store.getState().layers.chat,
        privacy: () => store.getState().privacy,
        sigStatus: () => store.getState().sigStatus,
        hasVideo: () => store.getState().hasVideo,
        gaveUp: () => store.getState().gaveUp,
        err: () => store.getState().err,
        showBuffering: (reason, text) => ctx.showBuffering(reason, text),
      },
      latest.current.deps ?? defaultLinkDeps(),
    );
    linkRef.current = link;
    void link.start();
    return () => {
      link.teardown();
      if (linkRef.current === link) linkRef.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [room, account, runs]);
  return linkRef;
}

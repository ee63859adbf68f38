// @vitest-environment jsdom
// The link's run follows the signed-in account, not its access token.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAccountRun } from '../shared/auth/accountRun';
import { useAuthStore } from '../shared/auth/authStore';
import type { LinkDeps } from './sessionLink';
import { useSessionController } from './useSessionController';
import { useSessionLink } from './useSessionLink';

vi.mock('../shared/api/client', () => ({ api: { post: vi.fn(async () => null) } }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;

function rig() {
  const generated: string[] = [];
  const connects: Array<() => string | null | undefined> = [];
  const closes = vi.fn();
  const deps: LinkDeps = {
    async invoke<T>(cmd: string) {
      if (cmd !== 'e2e_kex_generate') throw new Error(`unexpected ${cmd}`);
      generated.push(cmd);
      return { sessionId: `s-${generated.length}`, localPubkeyHex: 'cd'.repeat(32) } as T;
    },
    getIceServers: async () => [],
    makeSignaling: (o) => ({
      connect: () => void connects.push(typeof o.token === 'function' ? o.token : () => o.token as string),
      send: () => {},
      close: closes,
    }),
    makePeer: () => ({ startOffer: async () => {}, handleSignaling: async () => {}, close: closes, signalingState: 'stable' }),
    progress: () => {},
    now: () => Date.now(),
    forceRelay: () => false,
  };
  const nav = vi.fn();
  function Probe() {
    const { ctx, refs } = useSessionController({ room: 'r1', serviceSessionId: null, sameAccount: true, remoteOs: 'macos' }, nav);
    useSessionLink(ctx, refs, { account: useAccountRun(), userPhone: null, nav, deps });
    return null;
  }
  return { Probe, generated, connects, closes, nav };
}

const settle = () => act(async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
});

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  useAuthStore.setState({ accessToken: 'at_1', user: { id: 'u-demo' } });
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
  vi.restoreAllMocks();
});

describe('the session link and the signed-in account', () => {
  it('a refreshed token keeps the run (no new key pair, nothing closed); the next connect reads it', async () => {
    const r = rig();
    act(() => root.render(<r.Probe />));
    await settle();
    expect(r.generated).toHaveLength(1);
    for (const token of ['at_2', 'at_3']) {
      act(() => useAuthStore.getState().setSession(token, { id: 'u-demo' }));
      await settle();
    }
    expect(r.generated).toHaveLength(1);
    expect(r.closes).not.toHaveBeenCalled();
    expect(r.connects).toHaveLength(1);
    expect(r.connects[0]()).toBe('at_3');
  });

  it('another account starts a new run', async () => {
    const r = rig();
    act(() => root.render(<r.Probe />));
    await settle();
    act(() => useAuthStore.getState().setSession('at_9', { id: 'u-guard' }));
    await settle();
    expect(r.generated).toHaveLength(2);
    expect(r.closes).toHaveBeenCalled();
  });
});

// The session controls' actions on one screen: audio, immersive, rotation, game mode, the tabs and
// the bottom-bar flag. The platform facilities (full screen, orientation lock, timers) are injected.
import type { SessionContextValue } from '../sessionContext';
import './contract';
import './controlsState';
import type { BottomTab, RotationLock } from './contract';
import { readToolbarAutoHide } from './controlsSettings';
import {
  BOTTOM_BAR_HIDE_MS,
  chooseRailItem,
  chooseTab,
  IMMERSIVE_TOAST,
  IMMERSIVE_TOAST_MS,
  IMMERSIVE_WAIT_MS,
  nextRotation,
  ROTATION_UNSUPPORTED,
  rotationFailureText,
  rotationLockUnsupported,
  rotationToast,
  type OpsPage,
  type TabState,
} from './controlRules';

export interface OrientationLock {
  lock(orientation: 'landscape' | 'portrait'): Promise<void>;
  unlock(): void;
}

export interface FullScreen {
  active(): boolean;
  request(): Promise<void>;
  exit(): Promise<void>;
}

export interface ControlsPlatform {
  /** Inside the application shell immersive is the page's own layout, without document full screen. */
  inShell(): boolean;
  /** The orientation-lock facility, or null where there is none. */
  orientation(): OrientationLock | null;
  fullScreen: FullScreen;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  log(...args: unknown[]): void;
}

type Ctx = Pick<
  SessionContextValue,
  'store' | 'call' | 'setLayer' | 'setImmersive' | 'setAudioPlayback' | 'audioRef'
>;

export interface ControlActions {
  setAudioEnabled(on: boolean): void;
  setImmersiveMode(on: boolean): Promise<void>;
  orientationLockSupported(): boolean;
  cycleRotation(): Promise<void>;
  enterGameMode(): Promise<void>;
  /** The gamepad closed: what game mode changed goes back, where nothing changed it since. */
  leaveGameMode(): Promise<void>;
  /** A bottom tab (`fromRail`: the side rail's item of the same name). */
  chooseTab(tab: BottomTab, fromRail?: boolean): void;
  setOpsPage(page: OpsPage): void;
  /** A control was used: the bottom bar comes up, and in landscape may drop again later. */
  raiseBottomBar(): void;
  /** The document's full screen changed (outside the shell). */
  onFullScreenChange(): void;
  dispose(): void;
}

/** The browser's facilities; the orientation lock is looked up on each use. */
export function browserPlatform(inShell: () => boolean): ControlsPlatform {
  return {
    inShell,
    orientation: () => {
      const o = typeof screen !== 'undefined' ? (screen.orientation as (ScreenOrientation & { lock?: unknown }) | undefined) : undefined;
      if (!o || typeof o.lock !== 'function') return null;
      return {
        lock: (kind) => (o.lock as (k: string) => Promise<void>).call(o, kind),
        unlock: () => o.unlock?.(),
      };
    },
    fullScreen: {
      active: () => typeof document !== 'undefined' && !!document.fullscreenElement,
      request: async () => {
        await document.documentElement.requestFullscreen?.();
      },
      exit: async () => {
        if (document.fullscreenElement) await document.exitFullscreen?.();
      },
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    log: (...a) => console.log(...a),
  };
}

/** What game mode changes, as it was before. */
interface BeforeGameMode {
  touchMode?: 'direct' | 'pointer';
  showMouseButtons?: boolean;
  immersive: boolean;
  rotationLock: RotationLock;
  compactControls: boolean;
  bottomBarVisible: boolean;
}

export function createControlActions(ctx: Ctx, platform: ControlsPlatform): ControlActions {
  const { store } = ctx;
  const toast = (text: string, ms?: number) => ctx.call('showToast', text, ms);
  let disposed = false;
  /** Bumped by each immersive request: a later one wins over a wait still running. */
  let immersiveSeq = 0;
  let barTimer: unknown = null;
  /** A rotation step still waiting for the lock: another tap is ignored until it ends. */
  let rotating = false;
  /** Set while game mode is on. */
  let beforeGame: BeforeGameMode | null = null;
  /** The lock exists but said it is not supported here (desktop browsers): as if there were none. */
  let lockRefused = false;
  /** The rotation asked for the document's full screen: leaving (or a refused lock) gives it back. */
  let rotationFullScreen = false;
  const orientation = () => (lockRefused ? null : platform.orientation());
  const leaveRotationFullScreen = async () => {
    if (!rotationFullScreen) return;
    rotationFullScreen = false;
    if (platform.fullScreen.active() && !store.getState().immersive) await ignore(() => platform.fullScreen.exit());
  };

  const wait = (ms: number) => new Promise<void>((resolve) => platform.setTimeout(resolve, ms));
  const ignore = async (p: () => Promise<void> | void) => {
    try {
      await p();
    } catch {
      // not offered here; the action goes on without it
    }
  };

  const stopBarTimer = () => {
    if (barTimer != null) platform.clearTimeout(barTimer);
    barTimer = null;
  };

  const actions: ControlActions = {
    setAudioEnabled(on) {
      ctx.setAudioPlayback(on);
      store.setState({ audioEnabled: on });
      if (on) void ignore(() => (ctx.audioRef.current as { resume?(): Promise<void> | void } | null)?.resume?.());
    },

    async setImmersiveMode(on) {
      const seq = ++immersiveSeq;
      if (!on) {
        store.setState({ enteringImmersive: false });
        if (!platform.inShell() && platform.fullScreen.active()) await ignore(() => platform.fullScreen.exit());
        ctx.setImmersive(false);
        return;
      }
      store.setState({ enteringImmersive: true });
      await wait(IMMERSIVE_WAIT_MS);
      if (disposed || seq !== immersiveSeq) return;
      ctx.call('resetZoom');
      if (!platform.inShell() && !platform.fullScreen.active()) {
        await ignore(() => platform.fullScreen.request());
        // Granted after the screen went away: nobody is left to leave it.
        if (disposed && platform.fullScreen.active()) await ignore(() => platform.fullScreen.exit());
      }
      if (disposed || seq !== immersiveSeq) return;
      store.setState({ enteringImmersive: false });
      ctx.setImmersive(true);
      toast(IMMERSIVE_TOAST, IMMERSIVE_TOAST_MS);
    },

    orientationLockSupported: () => orientation() != null,

    async cycleRotation() {
      const o = orientation();
      if (!o) {
        toast(ROTATION_UNSUPPORTED);
        return;
      }
      if (rotating) return;
      rotating = true;
      try {
        if (!platform.fullScreen.active()) {
          await ignore(() => platform.fullScreen.request());
          if (platform.fullScreen.active()) rotationFullScreen = true;
        }
        const next = nextRotation(store.getState().rotationLock ?? 'none');
        try {
          if (next === 'none') o.unlock();
          else await o.lock(next);
        } catch (e) {
          platform.log('[orientation] lock failed', e instanceof Error ? e.message : String(e));
          // Nothing was rotated: the full screen taken for it goes again.
          await leaveRotationFullScreen();
          if (rotationLockUnsupported(e)) {
            lockRefused = true;
            if (!disposed) toast(ROTATION_UNSUPPORTED);
          } else if (!disposed) toast(rotationFailureText(e));
          return;
        }
        if (disposed) {
          // The lock came after leaving: release it as leaving would have.
          if (next !== 'none') void ignore(() => o.unlock());
          return;
        }
        store.setState({ rotationLock: next });
        toast(rotationToast(next));
      } finally {
        rotating = false;
      }
    },

    async enterGameMode() {
      if (!beforeGame) {
        const st = store.getState();
        beforeGame = {
          ...ctx.call('inputModes'),
          immersive: st.immersive || !!st.enteringImmersive,
          rotationLock: st.rotationLock ?? 'none',
          compactControls: !!st.compactControls,
          bottomBarVisible: st.bottomBarVisible !== false,
        };
      }
      const mine = beforeGame;
      ctx.setLayer('gamepad', true);
      ctx.call('setTouchMode', 'pointer');
      ctx.call('setShowMouseButtons', false);
      for (const l of ['ops', 'keyboard', 'chat', 'displays'] as const) ctx.setLayer(l, false);
      stopBarTimer();
      store.setState({ compactControls: true, bottomBarVisible: false });
      await actions.setImmersiveMode(true);
      const o = orientation();
      // Left again (the gamepad closed) while the immersive wait ran: no lock.
      if (!o || disposed || beforeGame !== mine) return;
      try {
        await o.lock('landscape');
        if (disposed || beforeGame !== mine) void ignore(() => o.unlock());
        else store.setState({ rotationLock: 'landscape' });
      } catch {
        // game mode goes on in the orientation the phone has
      }
    },

    async leaveGameMode() {
      const before = beforeGame;
      beforeGame = null;
      if (!before || disposed) return;
      const modes = ctx.call('inputModes');
      if (before.touchMode && modes && modes.touchMode !== before.touchMode) ctx.call('setTouchMode', before.touchMode);
      // After the touch mode, which sets the mouse buttons by itself.
      const shown = ctx.call('inputModes')?.showMouseButtons;
      if (before.showMouseButtons && shown === false) ctx.call('setShowMouseButtons', true);
      store.setState({ compactControls: before.compactControls });
      if (before.bottomBarVisible) actions.raiseBottomBar();
      const st = store.getState();
      if ((st.rotationLock ?? 'none') === 'landscape' && before.rotationLock !== 'landscape') {
        const o = platform.orientation();
        store.setState({ rotationLock: before.rotationLock });
        if (o) {
          if (before.rotationLock === 'none') void ignore(() => o.unlock());
          else void ignore(() => o.lock(before.rotationLock as 'portrait'));
        }
      }
      if (!before.immersive && (st.immersive || st.enteringImmersive)) await actions.setImmersiveMode(false);
    },

    chooseTab(tab, fromRail = false) {
      const st = store.getState();
      const before: TabState = { layers: st.layers, activeTab: st.activeTab ?? null, compactControls: !!st.compactControls };
      const next = fromRail ? chooseRailItem(before, tab) : chooseTab(before, tab);
      const opening = next.layers.ops && !st.layers.ops;
      store.setState({
        layers: next.layers,
        activeTab: next.activeTab,
        compactControls: next.compactControls,
        ...(opening && !fromRail ? { opsPage: 'home' as const } : {}),
      });
      if (tab === 'windows') void ctx.call('showTaskView');
      if (tab === 'desktop') void ctx.call('showDesktop');
      actions.raiseBottomBar();
    },

    setOpsPage(page) {
      store.setState({ opsPage: page });
    },

    raiseBottomBar() {
      stopBarTimer();
      store.setState({ bottomBarVisible: true });
      const st = store.getState();
      if (!st.landscape || readToolbarAutoHide() === 'off') return;
      barTimer = platform.setTimeout(() => {
        barTimer = null;
        if (!disposed && store.getState().landscape) store.setState({ bottomBarVisible: false });
      }, BOTTOM_BAR_HIDE_MS);
    },

    onFullScreenChange() {
      if (platform.inShell()) return;
      const active = platform.fullScreen.active();
      if (active !== store.getState().immersive) ctx.setImmersive(active);
    },

    /** Leaving the screen: its orientation lock and (outside the shell) its full screen go with it. */
    dispose() {
      disposed = true;
      immersiveSeq++;
      stopBarTimer();
      if ((store.getState().rotationLock ?? 'none') !== 'none') void ignore(() => platform.orientation()?.unlock());
      const st = store.getState();
      const immersiveFull = !platform.inShell() && (st.immersive || st.enteringImmersive);
      if ((immersiveFull || rotationFullScreen) && platform.fullScreen.active()) void ignore(() => platform.fullScreen.exit());
      rotationFullScreen = false;
    },
  };
  return actions;
}

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EntryRegistry } from '../sessionContext';
import { createSessionStore, sessionSetters } from '../sessionStore';
import { type ControlsPlatform, createControlActions, type OrientationLock } from './controlActions';
import { TOOLBAR_AUTO_HIDE_KEY } from './controlsSettings';

function rig(o: { inShell?: boolean; orientation?: OrientationLock | null; fullScreenActive?: boolean } = {}) {
  const store = createSessionStore(true);
  const entries = new EntryRegistry();
  const calls: Array<[string, ...unknown[]]> = [];
  const toasts: Array<[string, number | undefined]> = [];
  // The input's modes as its feature keeps them: pointer mode shows the mouse buttons, direct hides them.
  const modes = { touchMode: 'direct' as 'direct' | 'pointer', showMouseButtons: false };
  entries.provide({
    showToast: (t, ms) => void toasts.push([t, ms]),
    resetZoom: () => void calls.push(['resetZoom']),
    setTouchMode: (m) => {
      calls.push(['setTouchMode', m]);
      Object.assign(modes, { touchMode: m, showMouseButtons: m === 'pointer' });
    },
    setShowMouseButtons: (on) => {
      calls.push(['setShowMouseButtons', on]);
      modes.showMouseButtons = on;
    },
    inputModes: () => ({ ...modes }),
    showTaskView: () => void calls.push(['showTaskView']),
    showDesktop: () => void calls.push(['showDesktop']),
  });
  const fs = { active: o.fullScreenActive ?? false };
  const fullScreen = {
    active: () => fs.active,
    request: vi.fn(async () => {
      fs.active = true;
    }),
    exit: vi.fn(async () => {
      fs.active = false;
    }),
  };
  const log = vi.fn();
  const platform: ControlsPlatform = {
    inShell: () => o.inShell ?? false,
    orientation: () => (o.orientation === undefined ? null : o.orientation),
    fullScreen,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    log,
  };
  const audio = { resume: vi.fn() };
  const ctx = {
    ...sessionSetters(store),
    store,
    call: entries.call.bind(entries),
    audioEnabledRef: { current: true },
    audioRef: { current: audio },
    setAudioPlayback: (on: boolean) => void (ctx.audioEnabledRef.current = on),
  };
  const actions = createControlActions(ctx as never, platform);
  return { store, actions, calls, toasts, fullScreen, fs, log, audio, ctx, modes };
}

const lockRig = (fail?: unknown) => {
  const lock = vi.fn(async () => {
    if (fail !== undefined) throw fail;
  });
  const unlock = vi.fn();
  return { lock, unlock };
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('immersive', () => {
  it('waits 180 ms, resets the zoom, asks for full screen outside the shell, then shows its toast', async () => {
    const r = rig();
    const done = r.actions.setImmersiveMode(true);
    expect(r.store.getState()).toMatchObject({ enteringImmersive: true, immersive: false });
    await vi.advanceTimersByTimeAsync(179);
    expect(r.calls).toEqual([]);
    expect(r.store.getState().immersive).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(r.calls).toEqual([['resetZoom']]);
    expect(r.fullScreen.request).toHaveBeenCalledTimes(1);
    expect(r.store.getState()).toMatchObject({ enteringImmersive: false, immersive: true });
    expect(r.toasts).toEqual([['全屏窗口 · 点右侧「操作」可退出', 2_500]]);

    await r.actions.setImmersiveMode(false);
    expect(r.fullScreen.exit).toHaveBeenCalledTimes(1);
    expect(r.store.getState().immersive).toBe(false);
  });

  it('inside the shell uses its own full-window layout and never the document full screen', async () => {
    const r = rig({ inShell: true });
    const done = r.actions.setImmersiveMode(true);
    await vi.advanceTimersByTimeAsync(180);
    await done;
    expect(r.store.getState().immersive).toBe(true);
    await r.actions.setImmersiveMode(false);
    expect(r.fullScreen.request).not.toHaveBeenCalled();
    expect(r.fullScreen.exit).not.toHaveBeenCalled();
    expect(r.store.getState().immersive).toBe(false);
  });

  it('goes on when full screen is refused, and a leave during the wait wins', async () => {
    const r = rig();
    r.fullScreen.request.mockRejectedValueOnce(new Error('denied'));
    const first = r.actions.setImmersiveMode(true);
    await vi.advanceTimersByTimeAsync(180);
    await first;
    expect(r.store.getState().immersive).toBe(true);

    await r.actions.setImmersiveMode(false);
    const again = r.actions.setImmersiveMode(true);
    await vi.advanceTimersByTimeAsync(100);
    await r.actions.setImmersiveMode(false);
    await vi.advanceTimersByTimeAsync(200);
    await again;
    expect(r.store.getState()).toMatchObject({ immersive: false, enteringImmersive: false });
    expect(r.toasts).toHaveLength(1);
  });

  it('follows the document full screen outside the shell only', () => {
    const r = rig();
    r.fs.active = true;
    r.actions.onFullScreenChange();
    expect(r.store.getState().immersive).toBe(true);
    r.fs.active = false;
    r.actions.onFullScreenChange();
    expect(r.store.getState().immersive).toBe(false);

    const shell = rig({ inShell: true });
    shell.fs.active = true;
    shell.actions.onFullScreenChange();
    expect(shell.store.getState().immersive).toBe(false);
  });
});

describe('rotation', () => {
  it('without a lock facility says so and locks nothing', async () => {
    const r = rig({ orientation: null });
    expect(r.actions.orientationLockSupported()).toBe(false);
    await r.actions.cycleRotation();
    expect(r.toasts).toEqual([['当前系统不支持旋转锁定，请关闭系统「竖屏锁定」后手动转屏', undefined]]);
    expect(r.fullScreen.request).not.toHaveBeenCalled();
  });

  it('asks for full screen first and cycles landscape, portrait, unlock with their toasts', async () => {
    const o = lockRig();
    const r = rig({ orientation: o, inShell: true });
    expect(r.actions.orientationLockSupported()).toBe(true);
    await r.actions.cycleRotation();
    await r.actions.cycleRotation();
    await r.actions.cycleRotation();
    expect(r.fullScreen.request).toHaveBeenCalledTimes(1);
    expect(o.lock.mock.calls).toEqual([['landscape'], ['portrait']]);
    expect(o.unlock).toHaveBeenCalledTimes(1);
    expect(r.toasts.map(([t]) => t)).toEqual(['已锁定横屏', '已锁定竖屏', '已解除旋转锁定']);
    expect(r.store.getState().rotationLock).toBe('none');
  });

  it.each([
    [new DOMException('Permission policy', 'SecurityError'), '旋转锁定被系统拒绝：请关闭系统竖屏锁定，或允许全屏后重试'],
    [new Error('went wrong'), '旋转锁定失败，请手动旋转手机'],
  ])('a refused lock (%s) logs, shows its text and keeps the lock it had', async (err, text) => {
    const r = rig({ orientation: lockRig(err) });
    r.fullScreen.request.mockRejectedValueOnce(new Error('no full screen'));
    await r.actions.cycleRotation();
    expect(r.log).toHaveBeenCalledWith('[orientation] lock failed', expect.any(String));
    expect(r.toasts).toEqual([[text, undefined]]);
    expect(r.store.getState().rotationLock).toBeUndefined();
  });

  it.each([
    ['in the shell', true],
    ['outside it', false],
  ])('a lock that is not supported here (desktop browsers) counts as none, and its full screen goes again, %s', async (_n, inShell) => {
    const o = lockRig(new DOMException('screen.orientation.lock() is not available on this device.', 'NotSupportedError'));
    const r = rig({ orientation: o, inShell });
    expect(r.actions.orientationLockSupported()).toBe(true);
    await r.actions.cycleRotation();
    expect(r.toasts).toEqual([['当前系统不支持旋转锁定，请关闭系统「竖屏锁定」后手动转屏', undefined]]);
    expect(r.fullScreen.request).toHaveBeenCalledTimes(1);
    expect(r.fullScreen.exit).toHaveBeenCalledTimes(1);
    expect(r.fs.active).toBe(false);
    expect(r.actions.orientationLockSupported()).toBe(false);
    // The next tap asks for nothing more.
    await r.actions.cycleRotation();
    expect(o.lock).toHaveBeenCalledTimes(1);
    expect(r.fullScreen.request).toHaveBeenCalledTimes(1);
    expect(r.toasts).toHaveLength(2);
  });
});

describe('one screen at a time', () => {
  it('ignores a second rotation tap while the first waits for its lock', async () => {
    let release = () => {};
    const lock = vi.fn(() => new Promise<void>((r) => (release = r)));
    const r = rig({ orientation: { lock, unlock: vi.fn() } });
    const first = r.actions.cycleRotation();
    await vi.advanceTimersByTimeAsync(0);
    await r.actions.cycleRotation();
    release();
    await first;
    expect(lock).toHaveBeenCalledTimes(1);
    expect(r.store.getState().rotationLock).toBe('landscape');
    void r.actions.cycleRotation();
    await vi.advanceTimersByTimeAsync(0);
    expect(lock).toHaveBeenLastCalledWith('portrait');
  });

  it('leaving releases the orientation lock and, outside the shell, the full screen it took', async () => {
    const o = lockRig();
    const r = rig({ orientation: o });
    await r.actions.cycleRotation();
    const entering = r.actions.setImmersiveMode(true);
    await vi.advanceTimersByTimeAsync(180);
    await entering;
    r.actions.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(o.unlock).toHaveBeenCalledTimes(1);
    expect(r.fullScreen.exit).toHaveBeenCalledTimes(1);

    const shell = rig({ inShell: true, fullScreenActive: true });
    shell.actions.dispose();
    expect(shell.fullScreen.exit).not.toHaveBeenCalled();
  });

  it('leaving gives back the full screen the rotation took, in the shell too', async () => {
    const o = lockRig();
    const r = rig({ orientation: o, inShell: true });
    await r.actions.cycleRotation();
    expect(r.fs.active).toBe(true);
    r.actions.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(o.unlock).toHaveBeenCalledTimes(1);
    expect(r.fullScreen.exit).toHaveBeenCalledTimes(1);
    expect(r.fs.active).toBe(false);
  });
});

describe('answers that come after leaving', () => {
  /** A lock and a full screen that each answer only when released. */
  function lateRig(inShell: boolean) {
    let grant = () => {};
    const o = { lock: vi.fn(() => new Promise<void>((res) => (grant = res))), unlock: vi.fn() };
    const r = rig({ orientation: o, inShell });
    return { r, o, grant: () => grant() };
  }

  it.each([
    ['rotation', (r: ReturnType<typeof rig>) => r.actions.cycleRotation()],
    ['game mode', (r: ReturnType<typeof rig>) => r.actions.enterGameMode()],
  ])('a %s lock granted after leaving is released again', async (_name, start) => {
    const { r, o, grant } = lateRig(true);
    const done = start(r);
    await vi.advanceTimersByTimeAsync(180);
    expect(o.lock).toHaveBeenCalledWith('landscape');
    r.actions.dispose();
    grant();
    await done;
    expect(o.unlock).toHaveBeenCalledTimes(1);
    expect(r.store.getState().rotationLock ?? 'none').toBe('none');
  });

  it('a full screen granted after leaving is left again, outside the shell', async () => {
    const r = rig();
    let grant = () => {};
    r.fullScreen.request.mockImplementationOnce(
      () =>
        new Promise<void>((res) => {
          grant = () => {
            r.fs.active = true;
            res();
          };
        }),
    );
    const done = r.actions.setImmersiveMode(true);
    await vi.advanceTimersByTimeAsync(180);
    expect(r.fullScreen.request).toHaveBeenCalledTimes(1);
    r.actions.dispose();
    grant();
    await done;
    expect(r.fullScreen.exit).toHaveBeenCalledTimes(1);
    expect(r.fs.active).toBe(false);
    expect(r.store.getState().immersive).toBe(false);
  });
});

describe('game mode', () => {
  it('opens the gamepad in pointer mode without mouse buttons, closes the rest, goes immersive and locks landscape', async () => {
    const o = lockRig();
    const r = rig({ orientation: o, inShell: true });
    for (const l of ['ops', 'keyboard', 'chat', 'displays'] as const) r.ctx.setLayer(l, true);
    r.store.setState({ bottomBarVisible: true, compactControls: false });
    const done = r.actions.enterGameMode();
    expect(r.calls).toEqual([['setTouchMode', 'pointer'], ['setShowMouseButtons', false]]);
    const st = r.store.getState();
    expect(Object.entries(st.layers).filter(([, on]) => on).map(([n]) => n)).toEqual(['gamepad']);
    expect(st).toMatchObject({ compactControls: true, bottomBarVisible: false, enteringImmersive: true });
    await vi.advanceTimersByTimeAsync(180);
    await done;
    expect(r.store.getState()).toMatchObject({ immersive: true, rotationLock: 'landscape' });
    expect(o.lock).toHaveBeenCalledWith('landscape');
  });

  it('closing it puts back the touch mode, mouse buttons, compact flag, bar, immersive and orientation', async () => {
    const o = lockRig();
    const r = rig({ orientation: o });
    r.modes.showMouseButtons = true; // direct mode with the buttons shown by the user
    r.store.setState({ compactControls: false, bottomBarVisible: true });
    const done = r.actions.enterGameMode();
    await vi.advanceTimersByTimeAsync(180);
    await done;
    expect(r.fullScreen.request).toHaveBeenCalledTimes(1);
    r.calls.length = 0;
    await r.actions.leaveGameMode();
    expect(r.calls).toEqual([['setTouchMode', 'direct'], ['setShowMouseButtons', true]]);
    expect(r.modes).toEqual({ touchMode: 'direct', showMouseButtons: true });
    expect(r.store.getState()).toMatchObject({ immersive: false, rotationLock: 'none', compactControls: false, bottomBarVisible: true });
    expect(o.unlock).toHaveBeenCalledTimes(1);
    expect(r.fullScreen.exit).toHaveBeenCalledTimes(1);
  });

  it('keeps what was so before it: a pointer-mode user in immersive stays there', async () => {
    const r = rig({ inShell: true, orientation: lockRig() });
    r.modes.touchMode = 'pointer';
    r.modes.showMouseButtons = true;
    await (async () => {
      const on = r.actions.setImmersiveMode(true);
      await vi.advanceTimersByTimeAsync(180);
      await on;
    })();
    const done = r.actions.enterGameMode();
    await vi.advanceTimersByTimeAsync(180);
    await done;
    r.calls.length = 0;
    await r.actions.leaveGameMode();
    expect(r.calls).toEqual([['setShowMouseButtons', true]]);
    expect(r.store.getState()).toMatchObject({ immersive: true, rotationLock: 'none' });
    // A second close changes nothing.
    r.calls.length = 0;
    await r.actions.leaveGameMode();
    expect(r.calls).toEqual([]);
  });

  it('closed during the immersive wait: neither immersive nor a landscape lock follow', async () => {
    const o = lockRig();
    const r = rig({ orientation: o, inShell: true });
    const done = r.actions.enterGameMode();
    await r.actions.leaveGameMode();
    await vi.advanceTimersByTimeAsync(180);
    await done;
    expect(r.store.getState()).toMatchObject({ immersive: false, enteringImmersive: false });
    expect(o.lock).not.toHaveBeenCalled();
  });

  it('ignores a refused landscape lock', async () => {
    const r = rig({ orientation: lockRig(new Error('nope')), inShell: true });
    const done = r.actions.enterGameMode();
    await vi.advanceTimersByTimeAsync(180);
    await expect(done).resolves.toBeUndefined();
    expect(r.store.getState().immersive).toBe(true);
    expect(r.toasts.map(([t]) => t)).toEqual(['全屏窗口 · 点右侧「操作」可退出']);
  });
});

describe('audio and the bottom bar', () => {
  it('switches playback and resumes the player when it goes on', () => {
    const r = rig();
    r.actions.setAudioEnabled(false);
    expect([r.ctx.audioEnabledRef.current, r.store.getState().audioEnabled]).toEqual([false, false]);
    expect(r.audio.resume).not.toHaveBeenCalled();
    r.actions.setAudioEnabled(true);
    expect([r.ctx.audioEnabledRef.current, r.store.getState().audioEnabled]).toEqual([true, true]);
    expect(r.audio.resume).toHaveBeenCalledTimes(1);
  });

  it.each([
    // landscape, auto-hide, visible after 2,800 ms
    [true, 'idle', false],
    [true, 'drag', false],
    [true, 'off', true],
    [false, 'idle', true],
  ])('landscape %s with auto-hide "%s": the raised bar is %s later', async (landscape, mode, after) => {
    localStorage.setItem(TOOLBAR_AUTO_HIDE_KEY, mode);
    const r = rig();
    r.store.setState({ landscape, bottomBarVisible: false });
    r.actions.raiseBottomBar();
    expect(r.store.getState().bottomBarVisible).toBe(true);
    await vi.advanceTimersByTimeAsync(2_799);
    expect(r.store.getState().bottomBarVisible).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.store.getState().bottomBarVisible).toBe(after);
  });

  it('tabs run the desktop shortcuts and raise the bar', () => {
    const r = rig();
    r.store.setState({ bottomBarVisible: false });
    r.actions.chooseTab('windows');
    r.actions.chooseTab('desktop', true);
    expect(r.calls).toEqual([['showTaskView'], ['showDesktop']]);
    expect(r.store.getState()).toMatchObject({ activeTab: 'windows', bottomBarVisible: true });
  });
});

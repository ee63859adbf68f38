// Remote input on the session screen: the touch layer and the local cursor, mouse buttons, quick
// bar, soft keyboard, gamepads, and the entry points other parts call (clicks, typing, keys, zoom).
import { type RefObject, useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import type { TouchMode } from '../shared/settings/settings';
import { defineSessionFeature } from '../session/feature';
import { useProvideEntries, useSession, useSessionState } from '../session/sessionContext';
import { selectReady } from '../session/sessionStore';
import { pageClock } from './clock';
import { LocalCursorOverlay } from './components/LocalCursorOverlay';
import { MouseButtonPanel } from './components/MouseButtonPanel';
import { OnScreenGamepad } from './components/OnScreenGamepad';
import { QuickActionBar } from './components/QuickActionBar';
import { SoftKeyboard } from './components/SoftKeyboard';
import { TouchLayer } from './components/TouchLayer';
import { type JoystickScheme, type PresetId, toKeyCode } from './gamepad/bindings';
import { startPadLoop } from './gamepad/padLoop';
import { firstPad, type GamepadLike } from './gamepad/physicalPad';
import { type InputEvent as RemoteInputEvent, keyDown, keyUp, type MouseButton, mouseMoveRel } from './inputEvent';
import { type InputRuntime, inputRuntimeFor } from './inputRuntime';
import type { SessionInputView } from './sessionInput';
import type { QuickActionId } from './keys';
import type { PasteResult } from './textInput';
import type { TouchScreen } from './touchContext';
import { writeKeyboardTab } from './softKeyboardLayout';
import { usePageVisible } from './usePageVisible';
import '../session/controls/controlsState';
import { useLayout } from '../session/controls/useLayout';
import { zOf } from '../session/layers';
import { chromeRight, pictureDock } from '../session/screenInsets';

declare module '../session/sessionTypes' {
  interface SessionEntryPoints {
    /** One key with the sticky modifiers (the soft keyboard's computer tab). */
    pressKey(code: string): Promise<void> | void;
    runQuickAction(id: QuickActionId): Promise<void> | void;
    showDesktop(): Promise<void> | void;
    showTaskView(): Promise<void> | void;
    /** Input events in order through the session's input pipeline. */
    sendInputSeq(events: RemoteInputEvent[]): Promise<void> | void;
    setTouchMode(mode: TouchMode): void;
    setShowMouseButtons(on: boolean): void;
    /** Local zoom of the picture: +0.25 / −0.25 within 0.5..3, or back to 1 with no pan. */
    zoomBy(step: number): void;
    resetZoom(): void;
    /** The link statistics' smoothed round-trip time (ms; 0 unknown): pointer, click and wheel timing. */
    applyLinkRtt(rttMs: number): void;
    /** The touch settings changed (operations panel, settings page). */
    applyTouchSettings(): void;
    /** A display switch or a new stream: the cursor and the last sent move start over. */
    resetCursor(): void;
    selectGamepadPreset(id: PresetId): void;
    /** The operations panel's switch: the left mouse button sends right clicks. */
    setRightClickMode(on: boolean): void;
    /** Screenshot feature: saves the current picture (the locked-input hold). */
    captureScreenshot(): void;
    /** Clipboard feature: the clipboard-sync hash takes this text (no echo back). */
    noteClipboardSent(text: string): void;
    /** Clipboard feature: the phone's clipboard image as PNG bytes, or null. */
    readLocalClipboardImageBytes(): Promise<Uint8Array | null>;
    /** Clipboard feature: sends PNG bytes as a clipboard image. */
    sendClipboardImageBytes(png: Uint8Array): Promise<PasteResult>;
  }
}

/** Keyboard focus retries after opening the soft keyboard (ms). */
const KEYBOARD_OPEN_FOCUS_MS = [60, 180, 400, 700];
/** After a new layout of the picture area: once drawn, and once its 140 ms padding transition is over (ms). */
const RELAYOUT_CLAMP_MS = [0, 200];

function useRuntime(): InputRuntime {
  return inputRuntimeFor(useSession());
}

function useInputView(rt: InputRuntime): SessionInputView;
function useInputView<T>(rt: InputRuntime, select: (v: SessionInputView) => T): T;
function useInputView<T>(rt: InputRuntime, select?: (v: SessionInputView) => T) {
  return useSyncExternalStore<SessionInputView | T>(rt.si.subscribe, select ? () => select(rt.si.getView()) : rt.si.getView);
}

function InputHost() {
  const s = useSession();
  const rt = useRuntime();
  const { si, keys, text } = rt;

  useProvideEntries({
    injectClick: (button: string, count: number) => {
      si.ensureCursorInitialized();
      const b: MouseButton = button === 'Right' || button === 'Middle' ? button : 'Left';
      si.sendMouseClick(b, si.getView().cursor, count);
    },
    typeText: (t: string, opts?: { forcePaste?: boolean }) => text.typeText(t, opts),
    pressKey: (code: string) => keys.pressKey(code),
    runQuickAction: (id: QuickActionId) => keys.runQuickAction(id),
    showDesktop: () => keys.showDesktop(),
    showTaskView: () => keys.showTaskView(),
    sendInputSeq: (events: RemoteInputEvent[]) => keys.sendInputSeq(events),
    setTouchMode: (mode: TouchMode) => si.setTouchMode(mode),
    setShowMouseButtons: (on: boolean) => rt.setShowMouseButtons(on),
    inputModes: () => ({ touchMode: si.getView().touchMode, showMouseButtons: rt.ui.getState().showMouseButtons }),
    zoomBy: (step: number) => si.zoomBy(step),
    resetZoom: () => si.resetZoom(),
    applyLinkRtt: (rtt: number) => {
      si.applySettings();
      si.applyRtt(rtt);
    },
    applyTouchSettings: () => si.applySettings(),
    resetCursor: () => si.resetCursor(),
    resetView: () => {
      si.resetCursor();
      si.resetZoom();
    },
    selectGamepadPreset: (id: PresetId) => rt.selectPreset(id),
    releaseInput: (via: (bytes: Uint8Array) => boolean) => rt.sendInputEvent.releaseHeld(via),
    setRightClickMode: (on: boolean) => si.setRightClickMode(on),
  });

  // The screen's picture transform follows the local zoom and pan.
  useEffect(() => {
    let last = si.getView();
    return si.subscribe(() => {
      const v = si.getView();
      if (v.zoom === last.zoom && v.pan === last.pan && v.gestureActive === last.gestureActive) return;
      last = v;
      s.setZoom({ scale: v.zoom, x: v.pan.x, y: v.pan.y, gesture: v.gestureActive });
    });
  }, [s, si]);

  // The picture area laid out anew (the keyboard, its inset, a rotation): a zoomed picture's pan
  // is kept within the new layout, once it is drawn and once the area's padding has eased in.
  useEffect(() => {
    const timers: Array<ReturnType<typeof setTimeout>> = [];
    const unsub = s.store.subscribe((st, prev) => {
      if (st.layers.keyboard === prev.layers.keyboard && st.keyboardInset === prev.keyboardInset && st.landscape === prev.landscape) return;
      const again = () => {
        const v = si.getView();
        if (v.zoom > 1.01) si.updateViewportTransform(v.zoom, v.pan);
      };
      for (const ms of RELAYOUT_CLAMP_MS) timers.push(setTimeout(again, ms));
    });
    return () => {
      unsub();
      timers.forEach(clearTimeout);
    };
  }, [s, si]);

  // Settings in force again when the session becomes ready and when the first picture arrives.
  useEffect(() => {
    si.applySettings();
    return s.store.subscribe((st, prev) => {
      if ((selectReady(st) && !selectReady(prev)) || (st.hasVideo && !prev.hasVideo)) si.applySettings();
    });
  }, [s, si]);

  // A display switch starts the cursor over; an H.264 picture places it when there is none.
  useEffect(
    () =>
      s.store.subscribe((st, prev) => {
        if (st.remoteCurrentDisplayId !== prev.remoteCurrentDisplayId) si.resetCursor();
        if (st.frameCodec === 'H264' && prev.frameCodec !== 'H264') si.ensureCursorInitialized();
      }),
    [s, si],
  );

  // "ctrl" closing releases what is held here; once it opens again the computer gets the releases
  // that could not go out meanwhile.
  useEffect(
    () =>
      s.store.subscribe((st, prev) => {
        if (st.chState === prev.chState) return;
        if (st.chState === 'open') void rt.sendInputEvent.releaseHeld();
        else si.dropHeld();
      }),
    [s, si, rt],
  );

  // Input locked or the page hidden: a button held here (the drag lock) goes up; the exit lets
  // the release through the lock.
  const inputEnabled = useSessionState((st) => st.inputEnabled);
  const pageVisible = usePageVisible();
  useEffect(() => {
    if (!inputEnabled || !pageVisible) si.dropHeld();
  }, [inputEnabled, pageVisible, si]);

  // Opening the soft keyboard starts an empty text; closing it commits and drops the focus.
  useEffect(() => {
    const timers: Array<ReturnType<typeof setTimeout>> = [];
    const unsub = s.store.subscribe((st, prev) => {
      if (st.layers.keyboard === prev.layers.keyboard) return;
      if (st.layers.keyboard) {
        writeKeyboardTab('ime');
        text.begin();
        for (const ms of KEYBOARD_OPEN_FOCUS_MS) timers.push(setTimeout(() => rt.fieldRef.current?.focus(), ms));
      } else {
        text.commitText({ clearLocal: true });
        rt.fieldRef.current?.blur();
      }
    });
    return () => {
      unsub();
      timers.forEach(clearTimeout);
    };
  }, [s, rt, text]);

  // A touch-mode change drops the gesture in progress and releases every button.
  useEffect(
    () => () => {
      void si.sender.releaseAll();
    },
    [si],
  );

  usePhysicalPad(rt, inputEnabled && pageVisible);
  return null;
}

/**
 * Presses of a pad go out while input is on and "ctrl" open; releases always go to the exit,
 * which lets a release of a held key through a lock and sends it once "ctrl" is open again.
 */
function padEventsToSend(events: RemoteInputEvent[], live: boolean): RemoteInputEvent[] {
  return live ? events : events.filter((e) => 'KeyUpCode' in e);
}

/** `active`: input on and the page shown. Every way input stops ends the loop, which releases what the pad holds. */
function usePhysicalPad(rt: InputRuntime, active: boolean) {
  const s = useSession();
  const open = useSessionState((st) => st.chState === 'open');
  const physical = useStore(rt.ui, (u) => u.physicalPad);
  const tracked = active && open;
  useEffect(() => {
    if (!tracked || typeof navigator === 'undefined' || typeof navigator.getGamepads !== 'function') {
      rt.ui.setState({ padConnected: false, padId: null });
      return;
    }
    if (!physical) return trackPresence(rt);
    const loop = startPadLoop({
      getGamepads: () => navigator.getGamepads() as unknown as ArrayLike<GamepadLike | null>,
      clock: pageClock,
      bindings: () => rt.ui.getState().bindings,
      scheme: () => rt.ui.getState().joystick,
      rumble: () => rt.ui.getState().padRumble,
      onEvents: (events) => {
        const out = padEventsToSend(events, s.store.getState().inputEnabled && s.link.chOpen);
        if (out.length) void rt.keys.sendInputSeq(out);
      },
      onPresence: (p) => rt.ui.setState({ padConnected: p.connected, padId: p.padId }),
    });
    const changed = () => loop.presenceChanged();
    window.addEventListener('gamepadconnected', changed);
    window.addEventListener('gamepaddisconnected', changed);
    return () => {
      window.removeEventListener('gamepadconnected', changed);
      window.removeEventListener('gamepaddisconnected', changed);
      loop.stop();
    };
  }, [tracked, physical, rt, s]);
}

/** While the pad's use is paused: only whether one is there (the banner offers to resume it). */
function trackPresence(rt: InputRuntime): () => void {
  const read = () => {
    let pad: GamepadLike | null = null;
    try {
      pad = firstPad(navigator.getGamepads() as unknown as ArrayLike<GamepadLike | null>);
    } catch {
      // no pad list: none connected
    }
    rt.ui.setState({ padConnected: !!pad, padId: pad?.id ?? null });
  };
  read();
  window.addEventListener('gamepadconnected', read);
  window.addEventListener('gamepaddisconnected', read);
  return () => {
    window.removeEventListener('gamepadconnected', read);
    window.removeEventListener('gamepaddisconnected', read);
    rt.ui.setState({ padConnected: false, padId: null });
  };
}

/** The box's height while it is mounted (0 when it draws nothing or cannot be measured). */
function useHeight(ref: RefObject<HTMLElement>, mounted: boolean): number {
  const [h, setH] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!mounted || !el) {
      setH(0);
      return;
    }
    const read = () => setH(Math.round(el.getBoundingClientRect().height));
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref, mounted]);
  return h;
}

function InputSurface() {
  const s = useSession();
  const rt = useRuntime();
  const { si } = rt;
  // Not the cursor: a tap moves it, and this surface need not render again for that.
  const leftHeld = useInputView(rt, (v) => v.leftHeld);
  const leftDragLock = useInputView(rt, (v) => v.leftDragLock);
  const rightClickMode = useInputView(rt, (v) => v.rightClickMode);
  const ui = useStore(rt.ui);
  const st = useSessionState((x) => ({
    inputEnabled: x.inputEnabled,
    hasVideo: x.hasVideo,
    ready: selectReady(x),
    keyboard: x.layers.keyboard,
    displays: x.layers.displays,
    chat: x.layers.chat,
    files: x.layers.files,
    gamepad: x.layers.gamepad,
    immersive: x.immersive,
    landscape: x.landscape,
    layout: x.controlsLayout,
  }));
  const latest = useRef({ st, ui });
  latest.current = { st, ui };

  const screen: TouchScreen = {
    inputEnabled: () => s.store.getState().inputEnabled,
    audioEnabled: () => s.link.audioEnabled,
    audio: () => s.audioRef.current as { resume?(): unknown } | null,
    bottomBarVisible: () => s.store.getState().bottomBarVisible !== false,
    keepBottomBarVisible: () => !s.store.getState().landscape,
    showGestureHint: () => rt.ui.getState().showGestureHint,
    setBottomBarVisible: (on) => s.store.setState({ bottomBarVisible: on }),
    setShowGestureHint: (on) => rt.ui.setState({ showGestureHint: on }),
    showBottomBar: () => s.store.setState({ bottomBarVisible: true }),
    showToast: (t) => s.call('showToast', t),
    setErr: (t) => s.setErr(t),
    captureScreenshot: () => s.call('captureScreenshot'),
  };
  // Every touch end clears the indicator: only a change reaches the stores' subscribers.
  const onDrag = useCallback(
    (on: boolean) => {
      if (rt.ui.getState().activePointerDrag !== on) rt.ui.setState({ activePointerDrag: on });
      if (!!s.store.getState().pointerDragActive !== on) s.store.setState({ pointerDragActive: on });
    },
    [rt, s],
  );

  const pageVisible = usePageVisible();
  const mouseVisible = ui.showMouseButtons && st.inputEnabled && st.hasVideo && !st.keyboard && !st.displays && !st.chat && !st.files;
  // The gamepad lies on the tabs, the mouse buttons on the gamepad; the banners go above both.
  const gamepadMounted = st.gamepad && st.inputEnabled;
  const padBox = useRef<HTMLDivElement>(null);
  const padHeight = useHeight(padBox, gamepadMounted);
  const dock = useSessionState((x) => ({
    ...pictureDock(x, { gamepadHeight: gamepadMounted && padHeight > 0 ? padHeight : null, mouseButtons: mouseVisible }),
    right: chromeRight(x),
  }));
  useEffect(() => {
    if (s.store.getState().pictureDockTop !== dock.top) s.store.setState({ pictureDockTop: dock.top });
  }, [s, dock.top]);
  const quickVisible =
    ui.quickBar && st.ready && st.hasVideo && st.inputEnabled && !st.immersive && !st.keyboard && !ui.activePointerDrag;
  const scheme: JoystickScheme = ui.joystick;
  // A key goes up as the code it went down with: a scheme change releases "W" as KeyW, not ArrowUp.
  const padHeld = useRef(new Map<string, string>());
  const padDown = (name: string) => {
    const code = toKeyCode(name, latest.current.ui.joystick);
    padHeld.current.set(name, code);
    void rt.keys.sendInputSeq([keyDown(code)]);
  };
  const padUp = (name: string) => {
    const code = padHeld.current.get(name) ?? toKeyCode(name, latest.current.ui.joystick);
    padHeld.current.delete(name);
    void rt.keys.sendInputSeq([keyUp(code)]);
  };

  return (
    <>
      <TouchLayer si={si} screen={screen} onActivePointerDrag={onDrag} areaRef={rt.areaRef} />
      <QuickActionBar visible={quickVisible} ready={st.ready} remoteOs={s.remoteOs} onAction={(id) => void rt.keys.runQuickAction(id)} />
      <MouseButtonPanel
        visible={mouseVisible}
        landscape={st.landscape}
        bottomOffset={dock.mouseBottom}
        rightInset={st.layout?.mouseRightInset}
        metrics={st.layout?.metrics}
        leftHeld={leftHeld}
        leftDragLock={leftDragLock}
        rightClickMode={rightClickMode}
        onLeftDown={() => {
          si.clicks.cancel();
          si.sendMouseAtCursor('Left', true);
        }}
        onLeftUp={() => si.sendMouseAtCursor('Left', false)}
        onLeftClick={() => {
          si.ensureCursorInitialized();
          si.clicks.tap('Left', si.getView().cursor);
        }}
        onDoubleClick={() => {
          si.ensureCursorInitialized();
          si.clicks.double('Left', si.getView().cursor);
        }}
        onRightClick={() => {
          si.ensureCursorInitialized();
          si.clicks.cancel();
          si.sendMouseClick('Right', si.getView().cursor);
        }}
        onMiddleClick={() => {
          si.clicks.cancel();
          void si.sendMiddleClick();
        }}
        onScroll={(amount) => si.sendWheel(amount)}
      />
      {gamepadMounted ? (
        <div
          ref={padBox}
          className="absolute left-0"
          style={{ bottom: dock.gamepadBottom, right: dock.right, zIndex: zOf('onPicture') }}
          data-testid="onscreen-gamepad-box"
        >
          <OnScreenGamepad
            enabled={st.ready && pageVisible}
            bindings={ui.bindings}
            joystickScheme={scheme}
            presetId={ui.presetId}
            onKeyDown={padDown}
            onKeyUp={padUp}
            onMouseRel={(dx, dy) => void rt.keys.sendInputSeq([mouseMoveRel(dx, dy)])}
            onSelectPreset={(id) => rt.selectPreset(id)}
            onClose={() => s.setLayer('gamepad', false)}
          />
        </div>
      ) : null}
    </>
  );
}

function CursorLayer() {
  const rt = useRuntime();
  const view = useInputView(rt);
  const showLocal = useStore(rt.ui, (u) => u.showLocalCursor);
  const st = useSessionState((x) => ({ inputEnabled: x.inputEnabled, hasVideo: x.hasVideo, keyboard: x.layers.keyboard }));
  const canvas = useSession().canvasRef.current;
  if (!showLocal || view.touchMode !== 'pointer' || !st.inputEnabled || !st.hasVideo || st.keyboard || !view.cursor || !canvas) {
    return null;
  }
  return (
    <LocalCursorOverlay
      frameX={view.cursor.x}
      frameY={view.cursor.y}
      frameW={canvas.width}
      frameH={canvas.height}
      leftHeld={view.leftHeld}
      leftDragLock={view.leftDragLock}
    />
  );
}

function KeyboardPanel() {
  const s = useSession();
  const rt = useRuntime();
  const open = useSessionState((x) => x.layers.keyboard);
  const ready = useSessionState(selectReady);
  const landscape = useSessionState((x) => x.landscape);
  const { metrics } = useLayout();
  const mods = useSyncExternalStore(rt.keys.subscribe, rt.keys.getMods);
  const combo = useSyncExternalStore(rt.keys.subscribe, rt.keys.getComboMode);
  const onBeforeInput = useCallback((e: InputEvent) => rt.text.onBeforeInput(e), [rt]);
  if (!open) return null;
  return (
    <SoftKeyboard
      inputRef={rt.fieldRef as React.RefObject<HTMLInputElement>}
      activeMods={mods}
      ready={ready}
      remoteOs={s.remoteOs}
      initialTab="ime"
      landscape={landscape}
      metrics={metrics}
      onToggleMod={(m) => rt.keys.toggleMod(m)}
      onClearMods={() => rt.keys.clearMods()}
      onPressKey={(code) => void rt.keys.pressKey(code)}
      onKeyDown={(e) => rt.text.onKeyDown(e)}
      onBeforeInput={onBeforeInput}
      onCompositionStart={rt.text.onCompositionStart}
      onCompositionEnd={rt.text.onCompositionEnd}
      onImeInput={rt.text.onImeInput}
      onClose={() => s.setLayer('keyboard', false)}
      comboMode={combo}
      onComboModeChange={(on) => rt.keys.setComboMode(on)}
    />
  );
}

export const inputFeature = defineSessionFeature({
  id: 'input',
  Host: InputHost,
  slots: { surface: InputSurface, picture: CursorLayer, panel: KeyboardPanel },
});

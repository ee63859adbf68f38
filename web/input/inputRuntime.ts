// One session screen's input objects, built from the screen's context: the sending exit, the
// pointer state, keys and text, and the small display state of the input layers.
import { createStore, type StoreApi } from 'zustand';
import { readShowLocalCursor, readShowMouseButtons, settingKeys } from '../shared/settings/settings';
import { encryptClip } from '../shared/platform/commands';
import { readClipboardText as readPluginClipboardText } from '../shared/platform/plugins';
import { writeText } from '../shared/lib/storage';
import type { SessionContextValue } from '../session/sessionContext';
import { selectReady } from '../session/sessionStore';
import { stageOf, zoomFrameOf } from './zoomLayout';
import { KeyActions, readQuickBar } from './keyActions';
import {
  applyGamepadPreset,
  type Bindings,
  type JoystickScheme,
  loadGamepadBindings,
  loadGamepadPreset,
  loadJoystickScheme,
  PAD_RUMBLE_KEY,
  PHYSICAL_PAD_KEY,
  PRESET_TOAST_NAMES,
  type PresetId,
  readPadRumble,
  readPhysicalPad,
} from './gamepad/bindings';
import { createInputEventSender, type InputEventSender } from './sendInput';
import { SessionInput } from './sessionInput';
import { TextInputController } from './textInput';

export interface InputUi {
  showMouseButtons: boolean;
  showLocalCursor: boolean;
  quickBar: boolean;
  showGestureHint: boolean;
  activePointerDrag: boolean;
  bindings: Bindings;
  joystick: JoystickScheme;
  presetId: PresetId | 'custom';
  physicalPad: boolean;
  padRumble: boolean;
  padConnected: boolean;
  padId: string | null;
}

export interface InputRuntime {
  si: SessionInput;
  keys: KeyActions;
  text: TextInputController;
  sendInputEvent: InputEventSender;
  ui: StoreApi<InputUi>;
  fieldRef: { current: HTMLInputElement | null };
  /** The touch layer: it covers the picture area and lies outside the zoom transform. */
  areaRef: { current: HTMLElement | null };
  ready(): boolean;
  setShowMouseButtons(on: boolean): void;
  selectPreset(id: PresetId): void;
  setPhysicalPad(on: boolean): void;
  setPadRumble(on: boolean): void;
}

const runtimes = new WeakMap<object, InputRuntime>();

async function readClipboardText(): Promise<string | null> {
  try {
    return await readPluginClipboardText();
  } catch {
    return (await navigator.clipboard?.readText?.()) ?? null;
  }
}

/** The runtime of the screen whose context this is; made on first use. */
export function inputRuntimeFor(ctx: SessionContextValue): InputRuntime {
  const have = runtimes.get(ctx.store);
  if (have) return have;
  const toast = (t: string) => ctx.call('showToast', t);
  const state = () => ctx.store.getState();
  const ready = () => selectReady(state());

  const sendInputEvent = createInputEventSender({
    link: {
      sessionId: () => ctx.link.sessionId,
      inputEnabled: () => state().inputEnabled,
      ctrlOpen: () => ctx.link.chOpen,
      kexDone: () => ctx.link.kexDone,
      ctrlBufferedAmount: () => ctx.link.peer?.bufferedAmount ?? 0,
      sendCtrl: (bytes) => ctx.sendFrame(bytes),
    },
    showToast: toast,
  });

  const ui = createStore<InputUi>(() => ({
    showMouseButtons: readShowMouseButtons(),
    showLocalCursor: readShowLocalCursor(),
    quickBar: readQuickBar(),
    showGestureHint: false,
    activePointerDrag: false,
    bindings: loadGamepadBindings(),
    joystick: loadJoystickScheme(),
    presetId: loadGamepadPreset(),
    physicalPad: readPhysicalPad(),
    padRumble: readPadRumble(),
    padConnected: false,
    padId: null,
  }));

  const setShowMouseButtons = (on: boolean) => {
    writeText(settingKeys.showMouseButtons, on ? 'true' : 'false');
    ui.setState({ showMouseButtons: on });
  };

  // The zoom's viewport is the picture area as laid out: measured inside the transform it would
  // grow with the zoom and leave the pan no room.
  const areaRef: { current: HTMLElement | null } = { current: null };
  const si = new SessionInput({
    send: sendInputEvent,
    getCanvas: () => ctx.canvasRef.current,
    getArea: () => areaRef.current?.getBoundingClientRect() ?? null,
    getStage: () => stageOf(ctx.canvasRef.current),
    getZoomFrame: () => zoomFrameOf(areaRef.current, ctx.canvasRef.current),
    getSourceSize: () => {
      const s = state().stats;
      return s.srcWidth > 0 && s.srcHeight > 0 ? { width: s.srcWidth, height: s.srcHeight } : null;
    },
    hooks: {
      closeOpsPanel: () => ctx.setLayer('ops', false),
      setShowMouseButtons,
      showBottomBar: () => ctx.store.setState({ bottomBarVisible: true }),
      setCompactControls: () => ctx.store.setState({ compactControls: true }),
      hideGestureHint: () => ui.setState({ showGestureHint: false }),
    },
  });

  const keys = new KeyActions({
    enqueue: (e) => si.sender.enqueue(e),
    isReady: ready,
    inputEnabled: () => state().inputEnabled,
    remoteOs: () => ctx.remoteOs,
    showToast: toast,
    pasteLocalClipboard: () => text.pasteLocalClipboard(),
  });

  // A hidden field that appears (keyboard opened, tab switched back) starts empty: nothing of it
  // counts as sent, and it holds the zero-width space.
  let field: HTMLInputElement | null = null;
  const fieldRef: { current: HTMLInputElement | null } = {
    get current() {
      return field;
    },
    set current(el) {
      const fresh = !!el && el !== field;
      field = el;
      if (fresh) text.begin();
    },
  };
  const text: TextInputController = new TextInputController({
    field: () => fieldRef.current,
    keys,
    enqueue: (e) => si.sender.enqueue(e),
    isReady: ready,
    inputEnabled: () => state().inputEnabled,
    sessionId: () => ctx.link.sessionId,
    remoteOs: () => ctx.remoteOs,
    showToast: toast,
    encryptClip,
    sendFrame: (bytes) => ctx.sendFrame(bytes),
    markClipboardText: (t) => ctx.call('noteClipboardSent', t),
    readClipboardText,
    readClipboardImage: async () => (await ctx.call('readLocalClipboardImageBytes')) ?? null,
    sendClipboardImage: async (png) => (await ctx.call('sendClipboardImageBytes', png)) ?? { ok: false, reason: '不支持' },
    log: (...a) => console.log(...a),
  });

  const rt: InputRuntime = {
    si,
    keys,
    text,
    sendInputEvent,
    ui,
    fieldRef,
    areaRef,
    ready,
    setShowMouseButtons,
    selectPreset(id) {
      const r = applyGamepadPreset(id);
      ui.setState({ bindings: r.bindings, joystick: r.joystick, presetId: id });
      toast(`手柄预设：${PRESET_TOAST_NAMES[id]}`);
    },
    setPhysicalPad(on) {
      writeText(PHYSICAL_PAD_KEY, on ? '1' : '0');
      ui.setState({ physicalPad: on });
    },
    setPadRumble(on) {
      writeText(PAD_RUMBLE_KEY, on ? '1' : '0');
      ui.setState({ padRumble: on });
    },
  };
  runtimes.set(ctx.store, rt);
  return rt;
}


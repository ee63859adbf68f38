import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlsLayout } from '../session/controls/layoutMetrics';
import { SessionContext, type SessionContextValue } from '../session/sessionContext';
import { fakeSession } from '../session/testing/fakeSession';
import { inputRuntimeFor } from './inputRuntime';
import { inputFeature } from './sessionFeature';
import { short } from './testing/touchRig';
import type { InputEvent as RemoteInputEvent } from './inputEvent';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;

beforeEach(() => {
  localStorage.clear();
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 390 });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 800 });
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
});

function screen() {
  const ref = <T,>(current: T) => ({ current });
  const { value, store, refs } = fakeSession({
    audioEnabledRef: ref(false),
    sinkRef: ref(null),
  } as unknown as Partial<SessionContextValue>);
  return { value, store, refs };
}

async function mount() {
  const s = screen();
  const Host = inputFeature.Host!;
  const Panel = inputFeature.slots!.panel!;
  await act(async () =>
    root.render(
      <SessionContext.Provider value={s.value}>
        <Host />
        <Panel />
      </SessionContext.Provider>,
    ),
  );
  return s;
}

const q = (id: string) => el.querySelector<HTMLElement>(`[data-testid="${id}"]`);

describe('the soft keyboard takes its key sizes from the layout metrics', () => {
  it.each<[string, number, boolean, { height: string; font: string; gap: string }]>([
    // xs portrait: max(40, 32 + 6), max(15, 12 + 2), max(5, 3 + 1)
    ['a 359 px portrait window', 359, false, { height: '40px', font: '15px', gap: '5px' }],
    // md landscape: max(46, 38 + 12), max(17, 14 + 4), max(6, 5 + 2)
    ['a 479 px landscape window', 479, true, { height: '50px', font: '18px', gap: '7px' }],
  ])('%s', async (_, width, landscape, want) => {
    const s = await mount();
    await act(async () => s.store.setState({ landscape, controlsLayout: controlsLayout(width, 0, landscape) }));
    await act(async () => s.value.setLayer('keyboard', true));
    await act(async () => q('kb-tab-pc')!.click());
    const key = q('kb-key-KeyQ')!;
    expect(key.style.height).toBe(want.height);
    expect(key.style.fontSize).toBe(want.font);
    expect((key.parentElement as HTMLElement).style.gap).toBe(want.gap);
  });
});

describe('a new picture resets the view', () => {
  it('forgets the cursor and the last move, and returns the zoom to 1 with no pan', async () => {
    const s = await mount();
    const { si } = inputRuntimeFor(s.value);
    await act(async () => {
      si.setCursorToFrame({ x: 40, y: 30 });
      si.updateViewportTransform(2, { x: 30, y: 10 });
    });
    expect(s.store.getState().zoom.scale).toBe(2);
    await act(async () => s.value.call('resetView'));
    expect(si.getView()).toMatchObject({ cursor: null, zoom: 1, pan: { x: 0, y: 0 } });
    expect(s.store.getState().zoom).toMatchObject({ scale: 1, x: 0, y: 0 });
  });
});

describe('the hidden text field', () => {
  it('holds the zero-width space when it appears, and a field shown again counts nothing as sent', async () => {
    const s = await mount();
    s.refs.sessionIdRef.current = 's-1';
    s.store.setState({ chState: 'open', kexState: 'done' });
    const { text } = inputRuntimeFor(s.value);
    await act(async () => s.value.setLayer('keyboard', true));
    const field = () => q('ime-input') as HTMLInputElement;
    expect(field().value).toBe('\u200B');

    await act(async () => {
      field().value = '\u200Bab';
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(text.committedText()).toBe('ab');

    await act(async () => q('kb-tab-pc')!.click());
    await act(async () => q('kb-tab-ime')!.click());
    expect(field().value).toBe('\u200B');
    expect(text.committedText()).toBe('');
  });
});

describe('the on-screen gamepad in the session', () => {
  async function withGamepad() {
    const s = screen();
    const toasts: string[] = [];
    s.value.entries.provide({ showToast: (t: string) => void toasts.push(t) });
    const rt = inputRuntimeFor(s.value);
    const sent: string[] = [];
    rt.keys.sendInputSeq = async (events: readonly RemoteInputEvent[]) => void sent.push(...events.map(short));
    s.store.setState({ chState: 'open', kexState: 'done' });
    const Host = inputFeature.Host!;
    const Surface = inputFeature.slots!.surface!;
    await act(async () =>
      root.render(
        <SessionContext.Provider value={s.value}>
          <Host />
          <Surface />
        </SessionContext.Provider>,
      ),
    );
    await act(async () => s.value.setLayer('gamepad', true));
    return { s, toasts, sent };
  }
  const touch = (id: string, type: string, x: number, y: number) =>
    act(() => {
      const e = new Event(type, { bubbles: true });
      Object.defineProperty(e, 'changedTouches', { value: [{ identifier: 1, clientX: x, clientY: y }] });
      q(id)!.dispatchEvent(e);
    });

  it.each<[string, string, string]>([
    ['moba', 'wasd', '手柄预设：MOBA'],
    ['arrows', 'arrows', '手柄预设：方向键'],
  ])('choosing %s stores its bindings, scheme and id and says so', async (id, scheme, toast) => {
    const { toasts } = await withGamepad();
    await act(async () => q(`pad-preset-${id}`)!.click());
    expect(toasts).toEqual([toast]);
    expect(localStorage.getItem('dravik/gamepadPreset')).toBe(id);
    expect(localStorage.getItem('dravik/gamepadJoystick')).toBe(scheme);
    expect(JSON.parse(localStorage.getItem('dravik/gamepadBindings')!).A).toBe('Space');
    expect(q(`pad-preset-${id}`)!.className).toContain('bg-[#0A84FF]');
  });

  it('a stick held while the scheme changes releases the key it pressed', async () => {
    vi.useFakeTimers();
    try {
      const { sent } = await withGamepad();
      touch('pad-stick-left', 'touchstart', 0, -50);
      expect(sent).toEqual(['K+ KeyW']);
      await act(async () => q('pad-preset-arrows')!.click());
      expect(sent).toEqual(['K+ KeyW', 'K- KeyW']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('held input across a "ctrl" drop', () => {
  it('a button held when "ctrl" closes is let go here, and its release reaches the computer once "ctrl" opens', async () => {
    const frames: string[] = [];
    window.__TELVANE_IPC__ = {
      invoke: async (cmd, payload) => {
        if (cmd !== 'e2e_encrypt_input') throw new Error(`unexpected ${cmd}`);
        return btoa((payload as { args: { eventJson: string } }).args.eventJson);
      },
    };
    const ref = <T,>(current: T) => ({ current });
    const chOpenRef = ref(true);
    const { value, store } = fakeSession({
      audioEnabledRef: ref(false),
      sinkRef: ref(null),
      sessionIdRef: ref('s-1'),
      chOpenRef,
      kexDoneRef: ref(true),
      sendFrame: (bytes: Uint8Array) => {
        if (!chOpenRef.current) return false;
        frames.push(new TextDecoder().decode(bytes));
        return true;
      },
    } as unknown as Partial<SessionContextValue>);
    store.setState({ chState: 'open', kexState: 'done' });
    const Host = inputFeature.Host!;
    await act(async () =>
      root.render(
        <SessionContext.Provider value={value}>
          <Host />
        </SessionContext.Provider>,
      ),
    );
    const { si, sendInputEvent } = inputRuntimeFor(value);
    await act(async () => {
      si.setCursorToFrame({ x: 10, y: 10 });
      si.sendMouseAtCursor('Left', true);
    });
    await vi.waitFor(() => expect(frames.at(-1)).toBe('{"MouseDown":{"button":"Left"}}'));
    expect(si.getView().leftHeld).toBe(true);

    chOpenRef.current = false;
    await act(async () => store.setState({ chState: 'closed' }));
    expect(si.getView().leftHeld).toBe(false);
    expect(sendInputEvent.remoteHeld().buttons).toEqual(['Left']);
    frames.length = 0;

    chOpenRef.current = true;
    await act(async () => store.setState({ chState: 'open' }));
    await vi.waitFor(() => expect(frames).toEqual(['{"MouseUp":{"button":"Left"}}']));
    delete window.__TELVANE_IPC__;
  });
});

describe('what is held when input stops is released', () => {
  /** The real session wiring and exit over a fake pad: the frames "ctrl" carried, as JSON. */
  async function padSession() {
    const frames: string[] = [];
    window.__TELVANE_IPC__ = {
      invoke: async (cmd, payload) => {
        if (cmd !== 'e2e_encrypt_input') throw new Error(`unexpected ${cmd}`);
        return btoa((payload as { args: { eventJson: string } }).args.eventJson);
      },
    };
    const pad = {
      id: 'pad',
      connected: true,
      buttons: Array.from({ length: 10 }, () => ({ pressed: false, value: 0 })),
      axes: [0, 0, 0, 0],
    };
    const pads = { list: [pad] as Array<typeof pad> };
    Object.defineProperty(navigator, 'getGamepads', { configurable: true, value: () => pads.list });
    const ref = <T,>(current: T) => ({ current });
    const chOpenRef = ref(true);
    const s = fakeSession({
      audioEnabledRef: ref(false),
      sinkRef: ref(null),
      sessionIdRef: ref('s-1'),
      chOpenRef,
      kexDoneRef: ref(true),
      sendFrame: (bytes: Uint8Array) => {
        if (!chOpenRef.current) return false;
        frames.push(new TextDecoder().decode(bytes));
        return true;
      },
    } as unknown as Partial<SessionContextValue>);
    s.store.setState({ chState: 'open', kexState: 'done' });
    const Host = inputFeature.Host!;
    const Surface = inputFeature.slots!.surface!;
    await act(async () =>
      root.render(
        <SessionContext.Provider value={s.value}>
          <Host />
          <Surface />
        </SessionContext.Provider>,
      ),
    );
    const rt = inputRuntimeFor(s.value);
    return { ...s, frames, pad, pads, rt, chOpenRef };
  }
  const down = '{"KeyDownCode":{"code":"KeyW"}}';
  const up = '{"KeyUpCode":{"code":"KeyW"}}';
  let visibility: DocumentVisibilityState = 'visible';
  beforeEach(() => {
    visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  });
  afterEach(() => {
    delete window.__TELVANE_IPC__;
    delete (navigator as { getGamepads?: unknown }).getGamepads;
  });

  const hide = () => {
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
  };
  type Rig = Awaited<ReturnType<typeof padSession>>;
  const ways: Array<[string, (r: Rig) => void | Promise<void>]> = [
    ['input locked', (r) => r.store.setState({ inputEnabled: false })],
    ['the physical pad switched off', (r) => r.rt.setPhysicalPad(false)],
    [
      'the pad unplugged',
      (r) => {
        r.pads.list = [];
        window.dispatchEvent(new Event('gamepaddisconnected'));
      },
    ],
    ['the page hidden', () => hide()],
  ];
  it.each(ways)('the physical left stick held up: %s', async (_, stop) => {
    const r = await padSession();
    r.pad.axes[1] = -0.5;
    await vi.waitFor(() => expect(r.frames).toEqual([down]));
    // Still held: the release comes from input stopping.
    await act(async () => stop(r));
    await vi.waitFor(() => expect(r.frames).toEqual([down, up]));
    expect(r.rt.sendInputEvent.remoteHeld().keys).toEqual([]);
  });

  it.each<[string, (r: Rig) => void]>([
    ['the page hidden', () => hide()],
    ['input locked', (r) => r.store.setState({ inputEnabled: false })],
    ['the gamepad closed', (r) => r.value.setLayer('gamepad', false)],
  ])('the on-screen stick held up: %s', async (_, stop) => {
    const r = await padSession();
    r.pads.list = [];
    await act(async () => r.value.setLayer('gamepad', true));
    await act(async () => {
      const e = new Event('touchstart', { bubbles: true });
      Object.defineProperty(e, 'changedTouches', { value: [{ identifier: 1, clientX: 0, clientY: -50 }] });
      q('pad-stick-left')!.dispatchEvent(e);
    });
    await vi.waitFor(() => expect(r.frames).toEqual([down]));
    await act(async () => stop(r));
    await vi.waitFor(() => expect(r.frames).toEqual([down, up]));
  });

  it.each<[string, (r: Rig) => void]>([
    ['input locked', (r) => r.store.setState({ inputEnabled: false })],
    ['the page hidden', () => hide()],
  ])('a left button held by the drag lock: %s', async (_, stop) => {
    const r = await padSession();
    r.pads.list = [];
    await act(async () => {
      r.rt.si.setCursorToFrame({ x: 10, y: 10 });
      r.rt.si.setLeftDragLock(true);
      r.rt.si.sendMouseAtCursor('Left', true);
    });
    await vi.waitFor(() => expect(r.frames.at(-1)).toBe('{"MouseDown":{"button":"Left"}}'));
    await act(async () => stop(r));
    await vi.waitFor(() => expect(r.frames.at(-1)).toBe('{"MouseUp":{"button":"Left"}}'));
    expect(r.rt.si.getView()).toMatchObject({ leftHeld: false, leftDragLock: true });
  });

  it('the session left: the release goes through the link being left, after the screen is gone', async () => {
    const r = await padSession();
    r.pad.axes[1] = -0.5;
    await vi.waitFor(() => expect(r.frames).toEqual([down]));
    const leaving: string[] = [];
    const released = r.value.call('releaseInput', (bytes: Uint8Array) => (leaving.push(new TextDecoder().decode(bytes)), true));
    r.chOpenRef.current = false;
    await act(async () => root.render(<></>));
    await released;
    expect(leaving).toEqual([up]);
    expect(r.rt.sendInputEvent.remoteHeld().keys).toEqual([]);
  });
});

async function mountSurface() {
  const s = screen();
  const Surface = inputFeature.slots!.surface!;
  await act(async () =>
    root.render(
      <SessionContext.Provider value={s.value}>
        <Surface />
      </SessionContext.Provider>,
    ),
  );
  return s;
}

describe('the mouse buttons', () => {
  it('the left button shows what the session holds, locks and sends after each change', async () => {
    const s = await mountSurface();
    const { si, setShowMouseButtons } = inputRuntimeFor(s.value);
    await act(async () => {
      setShowMouseButtons(true);
      s.store.setState({ inputEnabled: true, hasVideo: true });
    });
    const look = () => {
      const b = q('mouse-left')!;
      const tone = b.className.includes('bg-amber-500') ? 'amber' : b.className.includes('bg-[#0A84FF]') ? 'blue' : 'dark';
      return `${b.textContent} ${tone}`;
    };
    const steps: Array<[string, () => void]> = [
      ['held', () => si.setLeftHeld(true)],
      ['the cursor moved', () => si.setCursorToFrame({ x: 5, y: 5 })],
      ['let go', () => si.setLeftHeld(false)],
      ['locked', () => si.setLeftDragLock(true)],
      ['unlocked', () => si.setLeftDragLock(false)],
      ['right-click mode', () => si.setRightClickMode(true)],
      ['left-click mode', () => si.setRightClickMode(false)],
      ['pressed at the cursor', () => si.sendMouseAtCursor('Left', true)],
      ['dropped', () => si.dropHeld()],
    ];
    const seen: string[] = [];
    for (const [name, change] of steps) {
      await act(async () => change());
      seen.push(`${name}: ${look()}`);
    }
    expect(seen).toEqual([
      'held: 左键 blue',
      'the cursor moved: 左键 blue',
      'let go: 左键 dark',
      'locked: 左键 blue',
      'unlocked: 左键 dark',
      'right-click mode: 当前发右键 amber',
      'left-click mode: 左键 dark',
      'pressed at the cursor: 左键 blue',
      'dropped: 左键 dark',
    ]);
  });
});

describe('the touch layer', () => {
  it('a tap tells the stores nothing when no drag indicator was on', async () => {
    const s = await mountSurface();
    const rt = inputRuntimeFor(s.value);
    const changes: string[] = [];
    s.store.subscribe(() => changes.push('session'));
    rt.ui.subscribe(() => changes.push('input ui'));
    const touch = (type: string, down: boolean) => {
      const e = new Event(type, { bubbles: true, cancelable: true });
      const t = [{ identifier: 1, clientX: 20, clientY: 20 }];
      Object.defineProperties(e, { touches: { value: down ? t : [] }, targetTouches: { value: down ? t : [] }, changedTouches: { value: t } });
      q('touch-layer')!.dispatchEvent(e);
    };
    await act(async () => touch('touchstart', true));
    await act(async () => touch('touchend', false));
    expect(changes).toEqual([]);
  });
});

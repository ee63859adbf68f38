// The floating tool button and menu, the pad banner, the coach and the tips on a screen's context.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readSeenTips, TIPS_KEY } from '../../shared/settings/tips';
import { render, type Rendered } from '../../shared/testing/render';
import { inputRuntimeFor } from '../../input/inputRuntime';
import { streamControlsFor } from '../../media/streamControls';
import { streamFeature } from '../../media/streamFeature';
import { inputFeature } from '../../input/sessionFeature';
import { FeatureHosts, SessionSlot } from '../SessionSlot';
import { EntryRegistry, SessionContext, SignalHandlers, type SessionContextValue } from '../sessionContext';
import { createSessionStore, sessionSetters } from '../sessionStore';
import type { SessionRefs } from '../linkState';
import { linkContext } from '../testing/fakeSession';
import type { SessionEntryPoints } from '../sessionTypes';
import { COACH_DELAY_MS, COACH_KEY } from './Coach';
import { FAB_POSITION_KEY } from './fabGeometry';
import { FAB_HOLD_MS } from './fabGesture';
import { MENU_AUTO_CLOSE_MS, MENU_OUTSIDE_ARM_MS } from './FloatingTools';
import { TipButton } from './tips';
import { toolsFeature } from './toolsFeature';

function screen() {
  const store = createSessionStore(true);
  const entries = new EntryRegistry();
  const toasts: string[] = [];
  const calls: Array<[string, ...unknown[]]> = [];
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      void calls.push([name, ...args]);
  entries.provide({ showToast: (t) => void toasts.push(t) });
  const ref = <T,>(current: T) => ({ current });
  const setters = sessionSetters(store);
  const value = {
    ...setters,
    store,
    entries,
    signals: new SignalHandlers(),
    call: entries.call.bind(entries),
    room: 'r1',
    remoteOs: 'macos',
    sameAccount: true,
    ...linkContext({
      audioEnabledRef: ref(true),
      displayPrefRef: ref('primary'),
      sigRef: ref({ send: () => undefined }),
      peerRef: ref(null),
      chOpenRef: ref(true),
      kexDoneRef: ref(true),
      lastVideoAtRef: ref(0),
      sessionIdRef: ref('e2e'),
      canvasRef: ref(null),
    } as unknown as SessionRefs),
    showBuffering: () => undefined,
    togglePrivacy: (key: string) => {
      calls.push(['togglePrivacy', key]);
      store.setState((s) => ({ privacy: { ...s.privacy, [key]: !s.privacy[key as 'clipboardSync'] } }));
    },
    switchInput: (on: boolean) => {
      calls.push(['switchInput', on]);
      store.setState({ inputEnabled: on });
    },
  } as unknown as SessionContextValue;
  const supply = (names: Array<keyof SessionEntryPoints>, extra: Partial<SessionEntryPoints> = {}) =>
    entries.provide({ ...Object.fromEntries(names.map((n) => [n, record(n)])), ...extra });
  const ready = () => store.setState({ chState: 'open', kexState: 'done' });
  return { value, store, toasts, calls, supply, ready };
}

type Screen = ReturnType<typeof screen>;
let ui: Rendered | null = null;

async function mount(s: Screen, slot: 'controls' | 'panel' | 'overlay' = 'controls') {
  ui = await render(
    <SessionContext.Provider value={s.value}>
      <SessionSlot name={slot} features={[toolsFeature, streamFeature]} />
    </SessionContext.Provider>,
  );
  return ui;
}

const fab = () => ui!.$('[data-testid=floating-tools]') as HTMLButtonElement;
const menu = () => ui!.$('[data-testid=tool-menu]');
const pointer = (type: string, x: number, y: number) =>
  act(async () => void fab().dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 })));
const tap = async () => {
  await pointer('pointerdown', 30, 30);
  await pointer('pointerup', 30, 30);
};
const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  ui?.unmount();
  ui = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('floating tool button', () => {
  it('shows with no picture or with input locked, and not over a running picture', async () => {
    const s = screen();
    await mount(s);
    expect(fab().title).toBe('工具 · 长按拖动');
    expect(fab().getAttribute('aria-label')).toBe('会话工具');
    expect(fab().textContent).toBe('⋯');
    await act(async () => s.store.setState({ hasVideo: true }));
    expect(ui!.$('[data-testid=floating-tools]')).toBeNull();
    await act(async () => s.store.setState({ inputEnabled: false }));
    expect(fab()).not.toBeNull();
  });

  it('pulls a stored position outside the screen back inside, and again on a resize', async () => {
    localStorage.setItem(FAB_POSITION_KEY, JSON.stringify({ x: 2000, y: -300 }));
    await mount(screen());
    expect([fab().style.left, fab().style.top]).toEqual(['330px', '12px']);
    const vv = Object.assign(new EventTarget(), { width: 300, height: 500 });
    vi.stubGlobal('visualViewport', vv);
    await act(async () => void window.dispatchEvent(new Event('resize')));
    expect([fab().style.left, fab().style.top]).toEqual(['240px', '12px']);
    expect(JSON.parse(localStorage.getItem(FAB_POSITION_KEY)!)).toEqual({ x: 2000, y: -300 });
  });

  it('a release 300 ms after the press without movement neither toggles the menu nor moves the button', async () => {
    await mount(screen());
    const before = [fab().style.left, fab().style.top];
    await pointer('pointerdown', 30, 700);
    await advance(300);
    await pointer('pointerup', 30, 700);
    expect(menu()).toBeNull();
    expect([fab().style.left, fab().style.top]).toEqual(before);
  });

  it('a hold drags the button and the release stores where it ended', async () => {
    await mount(screen());
    await pointer('pointerdown', 30, 700);
    await advance(FAB_HOLD_MS);
    await pointer('pointermove', 130, 400);
    await pointer('pointerup', 130, 400);
    expect(JSON.parse(localStorage.getItem(FAB_POSITION_KEY)!)).toEqual({ x: 116, y: 300 });
    expect([fab().style.left, fab().style.top]).toEqual(['116px', '300px']);
    expect(menu()).toBeNull();
  });

  it('a move beyond 8 px before the hold neither drags nor opens the menu', async () => {
    await mount(screen());
    await pointer('pointerdown', 30, 700);
    await pointer('pointermove', 30, 690);
    await advance(FAB_HOLD_MS);
    await pointer('pointermove', 200, 200);
    await pointer('pointerup', 200, 200);
    expect(menu()).toBeNull();
    expect(localStorage.getItem(FAB_POSITION_KEY)).toBeNull();
  });
});

describe('tool menu', () => {
  it('a tap opens it; it closes by itself after 4 s, later when an action keeps it open', async () => {
    await mount(screen());
    await tap();
    expect(menu()).not.toBeNull();
    expect(fab().textContent).toBe('×');
    await advance(MENU_AUTO_CLOSE_MS - 1000);
    await ui!.click(ui!.button('同步关') ?? ui!.button('自动同步'));
    await advance(MENU_AUTO_CLOSE_MS - 1);
    expect(menu()).not.toBeNull();
    await advance(1);
    expect(menu()).toBeNull();
    expect(fab().textContent).toBe('⋯');
  });

  it('closes on the backdrop, on a click outside once armed, and on a second tap', async () => {
    await mount(screen());
    await tap();
    await ui!.click(ui!.$('[data-testid=tool-menu-backdrop]')!);
    expect(menu()).toBeNull();

    await tap();
    const outside = document.createElement('div');
    document.body.appendChild(outside);
    await act(async () => outside.click());
    expect(menu()).not.toBeNull();
    await advance(MENU_OUTSIDE_ARM_MS);
    await act(async () => ui!.$('[data-testid=tool-menu-items]')!.click());
    expect(menu()).not.toBeNull();
    await act(async () => outside.click());
    expect(menu()).toBeNull();
    outside.remove();

    await tap();
    await tap();
    expect(menu()).toBeNull();
  });

  it('with one display the menu has "副屏" and "双屏" disabled; a second display enables them', async () => {
    const s = screen();
    s.ready();
    await mount(s);
    const displays = streamControlsFor(s.value).displays;
    const list = (n: number) =>
      act(async () =>
        displays.onDisplayList({
          displays: Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `D${i}`, width: 1920, height: 1080, primary: i === 0 })),
          current_id: 1,
        }),
      );
    await list(1);
    await tap();
    const pref = (t: string) => ui!.buttons(t).find((b) => b.getAttribute('role') === 'radio')!;
    expect([pref('主屏').disabled, pref('副屏').disabled, pref('双屏').disabled]).toEqual([false, true, true]);
    await list(2);
    expect([pref('副屏').disabled, pref('双屏').disabled]).toEqual([false, false]);
    expect(ui!.$('[data-testid=display-menu-select-2]')?.textContent).toBe('屏 2');
    expect(ui!.button('PiP')).toBeDefined();
    // Choosing a display is an action: the menu closes.
    await ui!.click(ui!.$('[data-testid=display-menu-select-2]')!);
    expect(menu()).toBeNull();
  });

  it('runs each button through its entry point or screen action and closes, or stays where the table says', async () => {
    const s = screen();
    s.supply(['sendPickedFile', 'onSendClipboard', 'onSendClipImage', 'setAudioEnabled', 'cycleRotation', 'enterGameMode', 'zoomBy', 'resetZoom', 'setImmersiveMode'], {
      orientationLockSupported: () => true,
    });
    s.ready();
    await mount(s);
    const press = async (text: string, stays: boolean) => {
      if (!menu()) await tap();
      const b = ui!.button(text);
      expect(b, text).toBeDefined();
      expect(b!.disabled, text).toBe(false);
      await ui!.click(b);
      expect(!!menu(), text).toBe(stays);
    };
    await press('文件', false);
    await press('剪贴板', false);
    await press('发图', false);
    await press('自动同步', true);
    await press('同步关', true);
    await press('声音开', false);
    await press('旋转', false);
    await press('游戏', false);
    await press('沉浸', false);
    await press('聊天', false);
    expect(s.store.getState().layers.chat).toBe(true);
    await press('画质', true);
    expect(s.store.getState().layers.displays).toBe(true);
    await press('终端', false);
    await press('远控', false);
    expect(s.store.getState().layers.terminal).toBe(false);
    await press('手柄', false);
    await press('手柄✓', false);
    await press('键盘', false);
    expect(s.store.getState().layers.keyboard).toBe(true);
    await press('+', true);
    await act(async () => s.store.setState({ zoom: { scale: 1.5, x: 0, y: 0, gesture: false } }));
    expect(ui!.$('[data-testid=tool-menu-zoom]')!.textContent).toContain('缩放 1.5×');
    await press('−', true);
    await press('重置', true);
    await press('控制中', false);
    expect(s.calls).toEqual([
      ['sendPickedFile'],
      ['onSendClipboard'],
      ['onSendClipImage'],
      ['togglePrivacy', 'clipboardSync'],
      ['togglePrivacy', 'clipboardSync'],
      ['setAudioEnabled', false],
      ['cycleRotation'],
      ['enterGameMode'],
      ['setImmersiveMode', true],
      ['zoomBy', 0.25],
      ['zoomBy', -0.25],
      ['resetZoom'],
      ['switchInput', false],
    ]);
  });

  it('disables what needs readiness, unlocked input, an orientation lock or room to zoom', async () => {
    const s = screen();
    await act(async () => s.store.setState({ inputEnabled: false, zoom: { scale: 3, x: 0, y: 0, gesture: false }, rotationLock: 'landscape' }));
    await mount(s);
    await tap();
    const disabled = (t: string) => ui!.button(t)?.disabled;
    expect(['文件', '剪贴板', '发图', '横屏', '手柄', '游戏', '+'].map(disabled)).toEqual(Array(7).fill(true));
    expect(['已锁定', '聊天', '键盘', '画质', '终端', '沉浸', '−', '重置'].map(disabled)).toEqual(Array(8).fill(false));
    await act(async () => s.store.setState({ zoom: { scale: 0.5, x: 0, y: 0, gesture: false } }));
    expect([disabled('+'), disabled('−')]).toEqual([false, true]);
    await act(async () => s.store.setState({ zoom: { scale: 1, x: 0, y: 0, gesture: false } }));
    expect(disabled('重置')).toBe(true);
  });

  it('a failing entry point is logged, not left unhandled', async () => {
    const s = screen();
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    s.supply([], { sendPickedFile: () => Promise.reject(new Error('no picker')) });
    s.ready();
    await mount(s);
    await tap();
    await ui!.click(ui!.button('文件'));
    await act(async () => {});
    expect(log).toHaveBeenCalledWith('[tools] no picker');
    log.mockRestore();
  });
});

describe('physical gamepad banner', () => {
  it('shows the trimmed name while input is enabled; its buttons flip and store the two settings', async () => {
    const s = screen();
    const rt = inputRuntimeFor(s.value);
    await mount(s, 'panel');
    expect(ui!.$('[data-testid=pad-banner]')).toBeNull();
    await act(async () => rt.ui.setState({ padConnected: true, padId: 'DualSense Wireless Controller (STANDARD GAMEPAD Vendor: 054c)' }));
    expect(ui!.$('[data-testid=pad-banner-name]')!.textContent).toBe('DualSense Wireless Contr');
    await ui!.click(ui!.button('震动'));
    await ui!.click(ui!.button('震动'));
    await ui!.click(ui!.button('暂停'));
    await ui!.click(ui!.button('恢复'));
    expect(s.toasts).toEqual(['按键震动已关', '按键震动已开', '物理手柄已暂停', '物理手柄已恢复']);
    expect([localStorage.getItem('dravik/padRumble'), localStorage.getItem('dravik/physicalPad')]).toEqual(['1', '1']);
    await ui!.click(ui!.button('暂停'));
    expect(localStorage.getItem('dravik/physicalPad')).toBe('0');
    await act(async () => s.store.setState({ inputEnabled: false }));
    expect(ui!.$('[data-testid=pad-banner]')).toBeNull();
  });

  it('a paused pad keeps its banner, so that it can be resumed', async () => {
    localStorage.setItem('dravik/physicalPad', '0');
    const pads: Array<{ id: string; connected: boolean; buttons: never[]; axes: number[] } | null> = [null];
    vi.stubGlobal('navigator', { ...navigator, getGamepads: () => pads });
    const s = screen();
    await act(async () => s.store.setState({ chState: 'open' }));
    ui = await render(
      <SessionContext.Provider value={s.value}>
        <FeatureHosts features={[inputFeature]} />
        <SessionSlot name="panel" features={[toolsFeature]} />
      </SessionContext.Provider>,
    );
    expect(ui.$('[data-testid=pad-banner]')).toBeNull();
    pads[0] = { id: 'Pad (x)', connected: true, buttons: [], axes: [0, 0, 0, 0] };
    await act(async () => void window.dispatchEvent(new Event('gamepadconnected')));
    expect(ui.$('[data-testid=pad-banner-name]')?.textContent).toBe('Pad');
    await ui.click(ui.button('恢复'));
    expect(localStorage.getItem('dravik/physicalPad')).toBe('1');
    expect(ui.button('暂停')).toBeDefined();
    pads[0] = null;
    await act(async () => void window.dispatchEvent(new Event('gamepaddisconnected')));
    expect(ui.$('[data-testid=pad-banner]')).toBeNull();
  });
});

describe('first-run coach', () => {
  const due = (s: Screen) =>
    act(async () => {
      s.ready();
      s.store.setState({ hasVideo: true });
    });

  it('shows 400 ms after a ready session gets its picture, and once dismissed never again', async () => {
    const s = screen();
    await mount(s, 'overlay');
    const coach = () => ui!.$('[data-testid=first-run-coach]');
    await due(s);
    await advance(COACH_DELAY_MS - 1);
    expect(coach()).toBeNull();
    await advance(1);
    expect(coach()!.textContent).toBe('点屏幕即可控制轻点 = 左键 · 长按 = 右键底栏可开键盘与更多工具知道了');
    await ui!.click(ui!.$('[data-testid=first-run-coach-card]')!);
    expect(coach()).not.toBeNull();
    await ui!.click(ui!.button('知道了'));
    expect(coach()).toBeNull();
    expect(localStorage.getItem(COACH_KEY)).toBe('1');
    ui!.unmount();

    const again = screen();
    await mount(again, 'overlay');
    await due(again);
    await advance(COACH_DELAY_MS * 10);
    expect(coach()).toBeNull();
  });

  it('a tap outside the card dismisses it; an error or no readiness holds it back', async () => {
    const s = screen();
    await mount(s, 'overlay');
    await act(async () => {
      s.store.setState({ hasVideo: true, err: 'x' });
      s.ready();
    });
    await advance(COACH_DELAY_MS * 2);
    expect(ui!.$('[data-testid=first-run-coach]')).toBeNull();
    await act(async () => s.store.setState({ err: null }));
    await advance(COACH_DELAY_MS);
    await ui!.click(ui!.$('[data-testid=first-run-coach]')!);
    expect(ui!.$('[data-testid=first-run-coach]')).toBeNull();
    expect(localStorage.getItem(COACH_KEY)).toBe('1');
  });
});

describe('tips', () => {
  const inDoc = (sel: string) => document.querySelector(sel) as HTMLElement | null;
  const docButton = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
  const open = async () => {
    await ui!.click(ui!.$('[data-testid=tip-display-os-res]')!);
    expect(inDoc('[data-testid=tip-dialog]')!.textContent).toContain('默认只限推流；开启后尝试改电脑分辨率。');
  };
  const closers: Array<[string, () => Promise<void>]> = [
    ['知道了', () => ui!.click(docButton('知道了'))],
    ['×', () => ui!.click(docButton('×'))],
    ['the backdrop', () => ui!.click(inDoc('[data-testid=tip-backdrop]')!)],
    ['Escape', () => act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })))],
  ];

  it.each(closers)('closing by %s marks the tip seen and keeps the others', async (_, close) => {
    localStorage.setItem(TIPS_KEY, JSON.stringify({ seen: { 'ops-mouse-buttons': true } }));
    ui = await render(<TipButton tipId="display-os-res" />);
    await open();
    expect(readSeenTips()).toEqual({ 'ops-mouse-buttons': true });
    await close();
    expect(inDoc('[data-testid=tip-dialog]')).toBeNull();
    expect(JSON.parse(localStorage.getItem(TIPS_KEY)!)).toEqual({ seen: { 'ops-mouse-buttons': true, 'display-os-res': true } });
  });

  it.each(['not json', '[1,2]', '{"seen":"all"}', '{"seen":{"x":1}}'])('an unreadable value %j counts as nothing seen', async (v) => {
    localStorage.setItem(TIPS_KEY, v);
    expect(readSeenTips()).toEqual({});
    ui = await render(<TipButton tipId="ops-mouse-buttons" />);
    await ui.click(ui.$('[data-testid=tip-ops-mouse-buttons]')!);
    expect(inDoc('[data-testid=tip-dialog]')!.textContent).toContain('鼠标按键');
    await ui.click(docButton('知道了'));
    expect(JSON.parse(localStorage.getItem(TIPS_KEY)!)).toEqual({ seen: { 'ops-mouse-buttons': true } });
  });

  it('inside a switch row, neither the "i" nor the dialog flips the switch', async () => {
    const flips: boolean[] = [];
    ui = await render(
      <label onClick={() => flips.push(true)}>
        <input type="checkbox" data-testid="row-switch" />
        显示鼠标按键 <TipButton tipId="ops-mouse-buttons" />
      </label>,
    );
    await ui.click(ui.$('[data-testid=tip-ops-mouse-buttons]')!);
    await ui.click(inDoc('[data-testid=tip-dialog] h3')!);
    await ui.click(docButton('知道了'));
    expect((ui.$('[data-testid=row-switch]') as HTMLInputElement).checked).toBe(false);
    expect(flips).toEqual([]);
  });

  it('an unknown tip id draws nothing', async () => {
    ui = await render(<TipButton tipId="nope" />);
    expect(ui.el.innerHTML).toBe('');
  });
});

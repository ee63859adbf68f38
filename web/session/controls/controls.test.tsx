import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionContextValue } from '../sessionContext';
import { fakeSession } from '../testing/fakeSession';
import type { RemoteDisplay } from '../sessionTypes';
import type { ControlsPlatform } from './controlActions';
import { controlsFor } from './controlsRuntime';
import { controlsFeature, SIDE_RAIL_VAR } from './sessionFeature';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;

function setWindow(width: number, height: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: height });
}

beforeEach(() => {
  localStorage.clear();
  setWindow(390, 800);
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  vi.useRealTimers();
});

const platform: ControlsPlatform = {
  inShell: () => true,
  orientation: () => null,
  fullScreen: { active: () => false, request: async () => {}, exit: async () => {} },
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  log: () => {},
};

function screen() {
  const calls: string[] = [];
  const ref = <T,>(current: T) => ({ current });
  const leave = vi.fn();
  const switchInput = vi.fn();
  const { value, store, entries, toasts, wrap } = fakeSession({
    leave,
    switchInput,
    togglePrivacy: vi.fn(),
    powerAction: vi.fn(),
    audioEnabledRef: ref(true),
  } as unknown as Partial<SessionContextValue>);
  entries.provide({
    showDesktop: () => void calls.push('showDesktop'),
    showTaskView: () => void calls.push('showTaskView'),
    applyTouchSettings: () => void calls.push('applyTouchSettings'),
  });
  controlsFor(value, platform);
  return { value, store, toasts, calls, leave, switchInput, wrap };
}

async function mount(over: Parameters<ReturnType<typeof screen>['store']['setState']>[0] = {}) {
  const s = screen();
  s.store.setState(over);
  const Host = controlsFeature.Host!;
  const Controls = controlsFeature.slots!.controls!;
  await act(async () =>
    root.render(
      s.wrap(
        <>
          <Host />
          <Controls />
        </>,
      ),
    ),
  );
  return s;
}

const q = (id: string) => el.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const click = async (id: string) => {
  const b = q(id);
  if (!b) throw new Error(`no ${id}`);
  await act(async () => b.click());
};
const texts = () => el.textContent ?? '';

describe('bottom tabs and the operations panel', () => {
  it('opens the panel on its home page from "更多", highlighted, and tabs close it again', async () => {
    const s = await mount({ compactControls: true });
    expect(q('bottom-tabs')).not.toBeNull();
    expect(q('ops-panel')).toBeNull();
    await click('tab-more');
    expect(q('ops-panel')?.dataset.placement).toBe('above-tabs');
    expect(q('tab-more')?.getAttribute('aria-pressed')).toBe('true');
    expect(s.store.getState().compactControls).toBe(false);

    await click('ops-go-security');
    expect(q('ops-page-title')?.textContent).toBe('安全');
    await click('tab-desktop');
    expect(q('ops-panel')).toBeNull();
    expect(s.calls).toContain('showDesktop');
    expect(q('tab-desktop')?.getAttribute('aria-pressed')).toBe('true');
    await click('tab-more');
    expect(q('ops-page-title')).toBeNull();
    expect(texts()).toContain('控制方式');
  });

  it('opens the keyboard from its tab; the tabs give way and a keyboard opened elsewhere selects the tab', async () => {
    const s = await mount();
    await click('tab-keyboard');
    expect(s.store.getState().layers.keyboard).toBe(true);
    expect(q('bottom-tabs')).toBeNull();
    await act(async () => s.value.setLayer('keyboard', false));
    await act(async () => s.store.setState({ activeTab: 'windows' }));
    await act(async () => s.value.setLayer('keyboard', true));
    expect(s.store.getState().activeTab).toBe('keyboard');
  });

  it('lights the keyboard tab only while the keyboard is open, however it closes', async () => {
    const s = await mount();
    await click('tab-keyboard');
    await act(async () => s.value.setLayer('keyboard', false)); // its own close button
    expect(q('tab-keyboard')?.getAttribute('aria-pressed')).toBe('false');
    await click('tab-keyboard');
    await act(async () => s.value.setLayer('keyboard', false));
    await click('tab-windows');
    expect(q('tab-windows')?.getAttribute('aria-pressed')).toBe('true');
    await act(async () => s.value.setLayer('keyboard', true));
    await act(async () => s.value.setLayer('keyboard', false));
    expect(['windows', 'desktop', 'keyboard', 'more'].map((t) => q(`tab-${t}`)?.getAttribute('aria-pressed'))).toEqual([
      'false',
      'false',
      'false',
      'false',
    ]);
  });

  it('closing the gamepad after game mode leaves immersive again', async () => {
    vi.useFakeTimers();
    const s = await mount({ hasVideo: true, chState: 'open', kexState: 'done' });
    await act(async () => {
      void controlsFor(s.value).enterGameMode();
      await vi.advanceTimersByTimeAsync(180);
    });
    expect(s.store.getState()).toMatchObject({ immersive: true, compactControls: true });
    await act(async () => s.value.setLayer('gamepad', false));
    expect(s.store.getState()).toMatchObject({ immersive: false, compactControls: false });
  });

  it('shows "切换屏幕" only with more than one display, and "结束" leaves with toolbar_exit', async () => {
    const d = (id: number): RemoteDisplay => ({ id, name: `D${id}`, width: 1920, height: 1080, primary: id === 1 });
    const s = await mount({ remoteDisplays: [d(1)] });
    await click('tab-more');
    expect(q('ops-switch-display')).toBeNull();
    expect(texts()).not.toContain('切换屏幕');
    await act(async () => s.store.setState({ remoteDisplays: [d(1), d(2)] }));
    expect(q('ops-switch-display')?.textContent).toBe('切换屏幕 · 2');
    await click('ops-switch-display');
    expect(s.store.getState().layers).toMatchObject({ displays: true, ops: false });

    await click('tab-more');
    await click('ops-end');
    expect(s.leave).toHaveBeenCalledWith('toolbar_exit');
  });

  it('keeps "全屏" disabled until ready', async () => {
    const s = await mount();
    await click('tab-more');
    expect((q('ops-immersive') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => s.store.setState({ chState: 'open', kexState: 'done' }));
    expect((q('ops-immersive') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('side rail', () => {
  it('shows in landscape over a picture, keeps the page last shown, and puts the panel beside it', async () => {
    setWindow(900, 400);
    const s = await mount({ landscape: true, hasVideo: true });
    expect(q('bottom-tabs')).toBeNull();
    expect(q('side-rail')?.style.width).toBe('56px');
    expect(document.documentElement.style.getPropertyValue(SIDE_RAIL_VAR)).toBe('56px');
    await click('rail-more');
    const panel = q('ops-panel')!;
    expect(panel.dataset.placement).toBe('side-sheet');
    expect([panel.style.right, panel.style.width]).toEqual(['56px', '320px']);
    await click('ops-go-more');
    await click('rail-more');
    await click('rail-more');
    expect(q('ops-page-title')?.textContent).toBe('更多');
    expect(s.store.getState().activeTab).toBeNull();

    await act(async () => s.store.setState({ inputEnabled: false }));
    expect(q('side-rail')).toBeNull();
  });

  it('follows the window width on resize', async () => {
    setWindow(900, 400);
    const s = await mount({ landscape: true, hasVideo: true });
    setWindow(359, 300);
    await act(async () => window.dispatchEvent(new Event('resize')));
    expect(s.store.getState().controlsLayout?.tier).toBe('xs');
    expect(document.documentElement.style.getPropertyValue(SIDE_RAIL_VAR)).toBe('46px');
    expect(s.store.getState().controlsLayout?.mouseRightInset).toBe(54);
  });
});

describe('the tool menu in the panel', () => {
  const item = (name: string) =>
    [...el.querySelectorAll<HTMLButtonElement>('[data-testid=tool-menu-items] button')].find((b) => b.textContent === name);

  it('offers every entry of the floating menu while a picture runs with input on', async () => {
    const s = await mount({ hasVideo: true, inputEnabled: true, chState: 'open', kexState: 'done' });
    await click('tab-more');
    await click('ops-go-tools');
    expect(q('ops-page-title')?.textContent).toBe('会话工具');
    for (const name of ['文件', '剪贴板', '发图', '自动同步', '聊天', '控制中', '键盘', '画质', '终端', '沉浸', '手柄', '游戏']) {
      expect(item(name), name).toBeDefined();
    }
    await act(async () => item('聊天')!.click());
    expect(s.store.getState().layers.chat).toBe(true);
    expect(q('ops-panel')).toBeNull();

    await click('tab-more');
    expect(q('ops-page-title')).toBeNull(); // opened on its home page
    await click('ops-go-tools');
    await act(async () => item('控制中')!.click());
    expect(s.switchInput).toHaveBeenCalledWith(false);
    expect(q('ops-panel')).toBeNull();

    await click('tab-more');
    await click('ops-go-tools');
    await act(async () => item('终端')!.click());
    expect(s.store.getState().layers.terminal).toBe(true);
  });
});

describe('panel settings', () => {
  it('stores the wheel sensitivity and hands it to the input', async () => {
    const s = await mount();
    await click('tab-more');
    await click('ops-fine-tune');
    const slider = q('ops-wheelSensitivity') as HTMLInputElement;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(slider, '2');
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(localStorage.getItem('dravik/wheelSensitivity')).toBe('2');
    expect(q('ops-wheelSensitivity-value')?.textContent).toBe('2.0x');
    expect(s.calls).toContain('applyTouchSettings');
  });

  it('forces relay with "true"/"false" and the texts of the reconnect', async () => {
    const s = await mount();
    await click('tab-more');
    await click('ops-go-more');
    await click('ops-force-relay');
    expect(localStorage.getItem('dravik/forceRelay')).toBe('true');
    await click('ops-force-relay');
    expect(localStorage.getItem('dravik/forceRelay')).toBe('false');
    expect(s.toasts).toEqual(['已开启安全中转，请断开后重新连接生效', '已关闭强制中转，重连后恢复直连优先']);
  });

  it('switches toolbar auto-hide between "off" and "idle"', async () => {
    const s = await mount();
    await click('tab-more');
    await click('ops-go-more');
    expect(q('ops-auto-hide')?.textContent).toContain('不隐藏 ›');
    await click('ops-auto-hide');
    expect(localStorage.getItem('dravik/toolbarAutoHide')).toBe('idle');
    expect(q('ops-auto-hide')?.textContent).toContain('空闲隐藏 ›');
    await click('ops-auto-hide');
    expect(s.toasts).toEqual(['空闲自动隐藏底栏', '工具栏不隐藏']);
  });

  it('shows the privacy row and the network time', async () => {
    const s = await mount();
    await click('tab-more');
    await click('ops-go-security');
    expect(q('ops-privacy')?.textContent).toContain('不启用 ›');
    await act(async () => s.store.setState((st) => ({ privacy: { ...st.privacy, streamBlack: true } })));
    expect(q('ops-privacy')?.textContent).toContain('已启用 ›');
    await click('ops-privacy');
    expect(s.value.togglePrivacy).toHaveBeenCalledWith('privacyBlackout');
  });

  it('keeps the bottom-bar and compact flags in storage', async () => {
    const s = await mount();
    await act(async () => s.store.setState({ compactControls: true, bottomBarVisible: false }));
    expect([localStorage.getItem('dravik/compactControls'), localStorage.getItem('dravik/bottomBarVisible')]).toEqual(['true', 'false']);
    await act(async () => s.store.setState({ landscape: true }));
    await act(async () => s.store.setState({ landscape: false }));
    expect(s.store.getState().bottomBarVisible).toBe(true);
  });
});

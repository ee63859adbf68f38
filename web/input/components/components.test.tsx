import { act, createRef, useSyncExternalStore } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type InputEvent } from '../inputEvent';
import { KeyActions } from '../keyActions';
import { short, touchRig } from '../testing/touchRig';
import { MouseButtonPanel } from './MouseButtonPanel';
import { SoftKeyboard } from './SoftKeyboard';
import { GamepadBindingEditor } from './GamepadBindingEditor';
import { OnScreenGamepad } from './OnScreenGamepad';
import { TouchLayer } from './TouchLayer';
import { DEFAULT_BINDINGS } from '../gamepad/bindings';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  localStorage.clear();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const $ = (id: string) => host.querySelector(`[data-testid="${id}"]`) as HTMLElement;
const click = (id: string) => act(() => $(id).click());
const pointer = (id: string, type: string) => act(() => void $(id).dispatchEvent(new Event(type, { bubbles: true })));

function PcKeyboard({ keys, onClose = () => {} }: { keys: KeyActions; onClose?: () => void }) {
  const mods = useSyncExternalStore(keys.subscribe, keys.getMods);
  const combo = useSyncExternalStore(keys.subscribe, keys.getComboMode);
  return (
    <SoftKeyboard
      inputRef={createRef<HTMLInputElement>()}
      activeMods={mods}
      ready
      remoteOs="windows"
      initialTab="pc"
      onToggleMod={(m) => keys.toggleMod(m)}
      onClearMods={() => keys.clearMods()}
      onPressKey={(c) => void keys.pressKey(c)}
      onKeyDown={() => {}}
      onBeforeInput={() => {}}
      onCompositionStart={() => {}}
      onCompositionEnd={() => {}}
      onImeInput={() => {}}
      onClose={onClose}
      comboMode={combo}
      onComboModeChange={(on) => keys.setComboMode(on)}
    />
  );
}

describe('soft keyboard, computer tab', () => {
  it('Ctrl then C sends the combination and clears the highlight', async () => {
    const sent: string[] = [];
    const keys = new KeyActions({
      enqueue: async (e: InputEvent) => void sent.push(short(e)),
      isReady: () => true,
      inputEnabled: () => true,
      remoteOs: () => 'windows',
      showToast: () => {},
      pasteLocalClipboard: () => {},
    });
    act(() => root.render(<PcKeyboard keys={keys} />));
    expect($('kb-mod-Control').textContent).toBe('Ctrl');
    expect($('kb-mod-Meta').textContent).toBe('Win');
    click('kb-mod-Control');
    expect($('kb-mod-Control').className).toContain('bg-[#0A84FF]');
    expect($('kb-combo-line').textContent).toContain('Ctrl + 下一键');
    click('kb-key-KeyC');
    await act(async () => {});
    expect(sent).toEqual(['K+ ControlLeft', 'K+ KeyC', 'K- KeyC', 'K- ControlLeft']);
    expect($('kb-mod-Control').className).not.toContain('bg-[#0A84FF]');
    expect($('kb-combo-line')).toBeNull();
  });
});

describe('the wheel over the picture on the desktop window', () => {
  const wheel = (deltaY: number, deltaMode = 0) =>
    act(() => void $('touch-layer').dispatchEvent(new WheelEvent('wheel', { deltaY, deltaMode, bubbles: true, cancelable: true })));
  it.each<[string, Array<[number, number?]>, string[]]>([
    ['a mouse detent is one notch', [[53], [53]], ['W 0,120', 'W 0,120']],
    ["a trackpad's small deltas add up to one notch", Array.from({ length: 10 }, () => [5] as [number]), ['W 0,120']],
    ['a fling of 200 px is four notches at once', [[200]], ['W 0,480']],
    ['turning back drops what was gathered the other way', [[30], [-30], [-30]], ['W 0,-120']],
    ['three lines are one notch', [[1, 1], [1, 1], [1, 1]], ['W 0,120']],
  ])('%s', async (_, deltas, want) => {
    vi.useFakeTimers();
    const r = touchRig();
    act(() => root.render(<TouchLayer si={r.si} screen={r.screen} />));
    for (const [dy, mode] of deltas) wheel(dy, mode);
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(r.sent()).toEqual(want);
  });
});

describe('soft keyboard, tabs', () => {
  it('choosing the input-method tab focuses its field at once and stores the tab; the other tab drops the focus', () => {
    vi.useFakeTimers();
    const keys = new KeyActions({
      enqueue: async () => {},
      isReady: () => true,
      inputEnabled: () => true,
      remoteOs: () => 'windows',
      showToast: () => {},
      pasteLocalClipboard: () => {},
    });
    act(() => root.render(<PcKeyboard keys={keys} />));
    click('kb-tab-ime');
    expect(document.activeElement).toBe($('ime-input'));
    expect(localStorage.getItem('dravik/keyboardTab')).toBe('ime');
    click('kb-tab-pc');
    expect(document.activeElement).not.toBe($('ime-input'));
    expect(localStorage.getItem('dravik/keyboardTab')).toBe('pc');
    act(() => void vi.advanceTimersByTime(1000));
    expect($('ime-input')).toBeNull();
  });

  it('the header reads 输入法, 电脑键盘 and the round button 关闭', () => {
    const onClose = vi.fn();
    const keys = new KeyActions({
      enqueue: async () => {},
      isReady: () => true,
      inputEnabled: () => true,
      remoteOs: () => 'windows',
      showToast: () => {},
      pasteLocalClipboard: () => {},
    });
    act(() => root.render(<PcKeyboard keys={keys} onClose={onClose} />));
    expect([$('kb-tab-ime'), $('kb-tab-pc'), $('kb-close')].map((b) => b.textContent)).toEqual(['输入法', '电脑键盘', '关闭']);
    expect($('kb-close').className).toContain('rounded-full');
    click('kb-close');
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe('mouse button panel', () => {
  const handlers = () => ({
    onLeftDown: vi.fn(),
    onLeftUp: vi.fn(),
    onLeftClick: vi.fn(),
    onRightClick: vi.fn(),
    onMiddleClick: vi.fn(),
    onScroll: vi.fn(),
  });

  it('a short press of the left button clicks; a held one drags after 280 ms', () => {
    vi.useFakeTimers();
    const h = handlers();
    act(() => root.render(<MouseButtonPanel visible leftHeld={false} leftDragLock={false} {...h} />));
    pointer('mouse-left', 'pointerdown');
    pointer('mouse-left', 'pointerup');
    expect(h.onLeftClick).toHaveBeenCalledOnce();
    pointer('mouse-left', 'pointerdown');
    act(() => void vi.advanceTimersByTime(300));
    expect(h.onLeftDown).toHaveBeenCalledOnce();
    pointer('mouse-left', 'pointerup');
    expect(h.onLeftUp).toHaveBeenCalledOnce();
    expect(h.onLeftClick).toHaveBeenCalledOnce();
  });

  it('the scroll arrows repeat every 48 ms until released; right-click mode turns the left button into right', () => {
    vi.useFakeTimers();
    const h = handlers();
    act(() => root.render(<MouseButtonPanel visible leftHeld={false} leftDragLock={false} rightClickMode {...h} />));
    pointer('mouse-scroll-up', 'pointerdown');
    act(() => void vi.advanceTimersByTime(100));
    pointer('mouse-scroll-up', 'pointerup');
    act(() => void vi.advanceTimersByTime(200));
    expect(h.onScroll.mock.calls).toEqual([[-120], [-120], [-120]]);
    expect($('mouse-left').textContent).toBe('当前发右键');
    pointer('mouse-left', 'pointerdown');
    expect(h.onRightClick).toHaveBeenCalledOnce();
    expect(h.onLeftDown).not.toHaveBeenCalled();
  });

  it.each<[string, () => void, Record<string, unknown[][]>]>([
    ['a held scroll arrow stops repeating', () => pointer('mouse-scroll-down', 'pointerdown'), { onScroll: [[120]], onLeftDown: [], onLeftUp: [] }],
    ['a left press still waiting never starts a drag', () => pointer('mouse-left', 'pointerdown'), { onLeftDown: [], onLeftUp: [] }],
    [
      'a running left drag is released',
      () => {
        pointer('mouse-left', 'pointerdown');
        act(() => void vi.advanceTimersByTime(300));
      },
      { onLeftDown: [[]], onLeftUp: [[]] },
    ],
  ])('hidden under a held finger: %s', (_, press, want) => {
    vi.useFakeTimers();
    const h = handlers();
    const render = (visible: boolean) =>
      act(() => root.render(<MouseButtonPanel visible={visible} leftHeld={false} leftDragLock={false} {...h} />));
    render(true);
    press();
    render(false);
    act(() => void vi.advanceTimersByTime(1000));
    for (const [name, calls] of Object.entries(want)) expect(h[name as keyof typeof h].mock.calls).toEqual(calls);
  });
});

describe('gamepad binding editor', () => {
  it('captures a key code for a button and restores the defaults', () => {
    act(() => root.render(<GamepadBindingEditor confirm={() => true} />));
    expect($('gamepad-editor').querySelector('p')!.textContent).toBe(
      '按键值必须是 W3C KeyboardEvent.code（例如 KeyW、Space、ShiftLeft、Escape）。 点击编辑后用物理键盘按一下即可捕获。摇杆方向固定映射到 KeyW/KeyA/KeyS/KeyD。',
    );
    click('gamepad-code-A');
    act(() => void $('gamepad-capture-A').dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyJ', bubbles: true })));
    expect(JSON.parse(localStorage.getItem('dravik/gamepadBindings')!).A).toBe('KeyJ');
    expect($('gamepad-editor-msg').textContent).toBe('A → KeyJ 已保存');
    click('gamepad-reset');
    expect(localStorage.getItem('dravik/gamepadBindings')).toBeNull();
    expect($('gamepad-code-A').textContent).toBe('Space');
    expect($('gamepad-editor-msg').textContent).toBe('已恢复默认');
  });
});

describe('on-screen gamepad', () => {
  const pad = (enabled: boolean, log: string[]) => (
    <OnScreenGamepad
      enabled={enabled}
      bindings={DEFAULT_BINDINGS}
      onKeyDown={(n) => void log.push(`+${n}`)}
      onKeyUp={(n) => void log.push(`-${n}`)}
      onMouseRel={(dx, dy) => void log.push(`R ${dx},${dy}`)}
      onSelectPreset={() => {}}
    />
  );
  const touch = (id: string, type: string, x: number, y: number) =>
    act(() => {
      const e = new Event(type, { bubbles: true });
      Object.defineProperty(e, 'changedTouches', { value: [{ identifier: 1, clientX: x, clientY: y }] });
      Object.defineProperty(e, 'touches', { value: type === 'touchend' ? [] : [{ identifier: 1, clientX: x, clientY: y }] });
      $(id).dispatchEvent(e);
    });

  it.each<[string, (log: string[]) => void]>([
    ['closing it', () => act(() => root.render(<></>))],
    ['the link going away', (log) => act(() => root.render(pad(false, log)))],
  ])('a button still held is released on %s', (_, end) => {
    const log: string[] = [];
    act(() => root.render(pad(true, log)));
    pointer('pad-btn-L2', 'pointerdown');
    pointer('pad-btn-L2', 'pointerdown');
    end(log);
    expect(log).toEqual(['+ShiftLeft', '-ShiftLeft']);
  });

  it('a right stick held while the link goes away moves nothing once the link is back', async () => {
    vi.useFakeTimers();
    const log: string[] = [];
    act(() => root.render(pad(true, log)));
    touch('pad-stick-right', 'touchstart', 50, 0);
    await act(async () => void vi.advanceTimersByTime(40));
    expect(log.length).toBeGreaterThan(0);
    expect(log.every((e) => e === 'R 16,0')).toBe(true);
    act(() => root.render(pad(false, log)));
    act(() => root.render(pad(true, log)));
    log.length = 0;
    await act(async () => void vi.advanceTimersByTime(200));
    expect(log).toEqual([]);
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type InputEvent } from './inputEvent';
import { KeyActions } from './keyActions';
import { charToKey, keyChord, keyWithModifiers, quickActionHint, quickActions, type RemoteOs } from './keys';
import { fakeTimerClock } from './testing/fakeClock';
import { short } from './testing/touchRig';

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('key sequences', () => {
  it('puts modifiers around the key, released in reverse order', () => {
    expect(keyWithModifiers('KeyC', ['Control', 'Shift']).map(short)).toEqual([
      'K+ ControlLeft',
      'K+ ShiftLeft',
      'K+ KeyC',
      'K- KeyC',
      'K- ShiftLeft',
      'K- ControlLeft',
    ]);
    expect(keyChord(['MetaLeft', 'Tab']).map(short)).toEqual(['K+ MetaLeft', 'K+ Tab', 'K- Tab', 'K- MetaLeft']);
  });

  it.each([
    ['a', 'KeyA', false],
    ['Z', 'KeyZ', true],
    ['7', 'Digit7', false],
    [' ', 'Space', false],
    ['\n', 'Enter', false],
    ['\r', 'Enter', false],
    ['\t', 'Tab', false],
    ['/', 'Slash', false],
    ["'", 'Quote', false],
    ['`', 'Backquote', false],
    ['!', 'Digit1', true],
    ['(', 'Digit9', true],
    [')', 'Digit0', true],
    ['_', 'Minus', true],
    ['+', 'Equal', true],
    ['"', 'Quote', true],
    ['~', 'Backquote', true],
    ['?', 'Slash', true],
    ['|', 'Backslash', true],
  ])('charToKey %j', (ch, code, shift) => {
    expect(charToKey(ch)).toEqual({ code, shift });
  });

  it.each(['é', '你', '😀', '€', ''])('has no key for %j', (ch) => {
    expect(charToKey(ch)).toBeNull();
  });

  it('shows the hints of the remote system', () => {
    const byId = Object.fromEntries(quickActions.map((a) => [a.id, a]));
    expect(quickActionHint(byId.copy, 'macos')).toBe('⌘C');
    expect(quickActionHint(byId.taskView, 'windows')).toBe('Win+Tab');
    expect(quickActionHint(byId.esc, 'linux')).toBeUndefined();
  });
});

function keyRig(os: RemoteOs = 'windows', ready = true) {
  const sent: Array<{ at: number; e: string }> = [];
  const t0 = Date.now();
  const toast = vi.fn();
  const paste = vi.fn();
  const state = { ready, enabled: true };
  const k = new KeyActions({
    enqueue: async (e: InputEvent) => {
      sent.push({ at: Date.now() - t0, e: short(e) });
    },
    isReady: () => state.ready,
    inputEnabled: () => state.enabled,
    remoteOs: () => os,
    showToast: toast,
    pasteLocalClipboard: paste,
    clock: fakeTimerClock,
  });
  return { k, sent, toast, paste, state, keys: () => sent.map((s) => s.e) };
}

describe('KeyActions', () => {
  it('applies the sticky Ctrl to the next key and clears it', async () => {
    const r = keyRig();
    r.k.toggleMod('Control');
    await r.k.pressKey('KeyC');
    expect(r.keys()).toEqual(['K+ ControlLeft', 'K+ KeyC', 'K- KeyC', 'K- ControlLeft']);
    expect(r.k.getMods()).toEqual([]);
    await r.k.pressKey('KeyV');
    expect(r.keys().slice(4)).toEqual(['K+ KeyV', 'K- KeyV']);
  });

  it('toggles modifiers in the order chosen; combination mode off clears them and is stored', () => {
    const r = keyRig();
    r.k.toggleMod('Shift');
    r.k.toggleMod('Alt');
    r.k.toggleMod('Shift');
    r.k.toggleMod('Meta');
    expect(r.k.getMods()).toEqual(['Alt', 'Meta']);
    r.k.setComboMode(false);
    expect(r.k.getMods()).toEqual([]);
    expect(localStorage.getItem('dravik/kbComboMode')).toBe('false');
  });

  it('refuses keys while not ready or locked', async () => {
    const r = keyRig('windows', false);
    await r.k.pressKey('KeyA');
    await r.k.runQuickAction('copy');
    r.state.ready = true;
    r.state.enabled = false;
    await r.k.pressKey('KeyA');
    await r.k.runQuickAction('esc');
    expect(r.toast.mock.calls.map((c) => c[0])).toEqual(['连接未就绪，请稍候', '连接未就绪', '输入已锁定', '输入已锁定']);
    expect(r.sent).toEqual([]);
  });

  it('spaces a combination: downs 8 ms apart, 24 ms held, ups 8 ms apart', async () => {
    const r = keyRig('windows');
    const done = r.k.runQuickAction('copy');
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(r.sent).toEqual([
      { at: 0, e: 'K+ ControlLeft' },
      { at: 8, e: 'K+ KeyC' },
      { at: 40, e: 'K- KeyC' },
      { at: 48, e: 'K- ControlLeft' },
    ]);
    expect(r.toast).toHaveBeenCalledWith('已发送复制');
  });

  it.each<[RemoteOs, string, string[]]>([
    ['macos', 'taskView', ['K+ F3', 'K- F3']],
    ['windows', 'taskView', ['K+ MetaLeft', 'K+ Tab', 'K- Tab', 'K- MetaLeft']],
    ['linux', 'taskView', ['K+ MetaLeft', 'K- MetaLeft']],
    ['macos', 'desktop', ['K+ F11', 'K- F11']],
    ['linux', 'desktop', ['K+ MetaLeft', 'K+ KeyD', 'K- KeyD', 'K- MetaLeft']],
    ['macos', 'selectAll', ['K+ MetaLeft', 'K+ KeyA', 'K- KeyA', 'K- MetaLeft']],
    ['windows', 'undo', ['K+ ControlLeft', 'K+ KeyZ', 'K- KeyZ', 'K- ControlLeft']],
    ['windows', 'esc', ['K+ Escape', 'K- Escape']],
    ['macos', 'enter', ['K+ Enter', 'K- Enter']],
  ])('%s: quick action %s', async (os, id, want) => {
    const r = keyRig(os);
    const done = r.k.runQuickAction(id as never);
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(r.keys()).toEqual(want);
  });

  it('pastes the local clipboard for the quick action paste', async () => {
    const r = keyRig();
    await r.k.runQuickAction('paste');
    expect(r.paste).toHaveBeenCalledOnce();
  });
});

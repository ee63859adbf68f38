import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type InputEvent } from './inputEvent';
import { KeyActions } from './keyActions';
import { type RemoteOs } from './keys';
import { fakeTimerClock } from './testing/fakeClock';
import { short } from './testing/touchRig';
import { TextInputController, ZWSP } from './textInput';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function textRig(opts: { os?: RemoteOs; ready?: boolean; locked?: boolean; frameAccepted?: boolean; clipboard?: string | null } = {}) {
  const sent: Array<{ at: number; e: string }> = [];
  const frames: string[] = [];
  const t0 = Date.now();
  const toast = vi.fn();
  const marked: string[] = [];
  const field = { value: '', setSelectionRange: vi.fn() };
  const enqueue = async (e: InputEvent) => {
    sent.push({ at: Date.now() - t0, e: short(e) });
  };
  const link = { ready: opts.ready ?? true, locked: opts.locked ?? false };
  const common = {
    isReady: () => link.ready,
    remoteOs: () => opts.os ?? 'windows',
    showToast: toast,
    clock: fakeTimerClock,
  };
  const keys = new KeyActions({ ...common, enqueue, inputEnabled: () => true, pasteLocalClipboard: () => ctl.pasteLocalClipboard() });
  const ctl: TextInputController = new TextInputController({
    ...common,
    field: () => field,
    keys,
    enqueue,
    inputEnabled: () => !link.locked,
    sessionId: () => 's-1',
    encryptClip: async (_id, text) => new TextEncoder().encode(`CLIP:${encodeURIComponent(text)}`),
    sendFrame: (b) => {
      frames.push(new TextDecoder().decode(b));
      return opts.frameAccepted ?? true;
    },
    markClipboardText: (t) => marked.push(t),
    readClipboardText: async () => opts.clipboard ?? null,
  });
  ctl.begin();
  const settle = async () => {
    await vi.advanceTimersByTimeAsync(300);
    await ctl.idle();
  };
  /** The user's input method changed the field to this text (without the zero-width space). */
  const type = (text: string) => {
    field.value = ZWSP + text;
    ctl.onImeInput();
  };
  const compose = (steps: string[]) => {
    ctl.onCompositionStart();
    for (const s of steps) {
      field.value = ZWSP + s;
      ctl.onImeInput();
    }
  };
  const prevent = () => ({ prevented: false, preventDefault() { this.prevented = true; } });
  return { ctl, field, link, sent, frames, toast, marked, settle, type, compose, prevent, keys: () => sent.map((s) => s.e) };
}

describe('text from the phone keyboard', () => {
  it.each<[string, string[], string[]]>([
    ['a lower-case letter as its key', ['a'], ['K+ KeyA', 'K- KeyA']],
    ['an upper-case letter with Shift', ['A'], ['K+ ShiftLeft', 'K+ KeyA', 'K- KeyA', 'K- ShiftLeft']],
    ['two Chinese characters as one TextInput', ['你好'], ['T 你好']],
    ['each new letter on its own', ['h', 'hi'], ['K+ KeyH', 'K- KeyH', 'K+ KeyI', 'K- KeyI']],
    ['a removed letter as one Backspace', ['ab', 'a'], ['K+ KeyA', 'K- KeyA', 'K+ KeyB', 'K- KeyB', 'K+ Backspace', 'K- Backspace']],
    [
      'an autocorrected word: three Backspaces, then the new word',
      ['teh', 'the'],
      [
        ...['KeyT', 'KeyE', 'KeyH'].flatMap((k) => [`K+ ${k}`, `K- ${k}`]),
        ...Array(3).fill(['K+ Backspace', 'K- Backspace']).flat(),
        ...['KeyT', 'KeyH', 'KeyE'].flatMap((k) => [`K+ ${k}`, `K- ${k}`]),
      ],
    ],
    ['an emoji deleted again is one Backspace', ['😀', ''], ['T 😀', 'K+ Backspace', 'K- Backspace']],
  ])('%s', async (_, values, want) => {
    const r = textRig();
    for (const v of values) r.type(v);
    await r.settle();
    expect(r.keys()).toEqual(want);
  });

  it('sends nothing while composing, then the chosen word as one TextInput', async () => {
    const r = textRig();
    r.compose(['n', 'ni', 'nih', 'nihao']);
    await r.settle();
    expect(r.sent).toEqual([]);
    r.field.value = ZWSP + '你好';
    r.ctl.onCompositionEnd();
    await r.settle();
    expect(r.keys()).toEqual(['T 你好']);
    expect(r.ctl.committedText()).toBe('你好');
  });

  it('commits a composition whose text lands after the end event', async () => {
    const r = textRig();
    r.compose(['sh']);
    r.field.value = ZWSP;
    r.ctl.onCompositionEnd();
    r.field.value = ZWSP + '是';
    await r.settle();
    expect(r.keys()).toEqual(['T 是']);
  });

  it('Backspace in the empty field sends one Backspace; a second within 40 ms is dropped', async () => {
    const r = textRig();
    const e1 = r.prevent();
    r.ctl.onKeyDown({ key: 'Backspace', code: 'Backspace', ...e1 });
    await vi.advanceTimersByTimeAsync(20);
    r.ctl.onKeyDown({ key: 'Backspace', code: 'Backspace', ...r.prevent() });
    await vi.advanceTimersByTimeAsync(50);
    r.ctl.onBeforeInput({ inputType: 'deleteContentForward', ...r.prevent() });
    await r.settle();
    expect(r.keys()).toEqual(['K+ Backspace', 'K- Backspace', 'K+ Delete', 'K- Delete']);
    expect(r.field.value).toBe(ZWSP);
  });

  it('a deleted zero-width space still deletes one character remotely', async () => {
    const r = textRig();
    r.field.value = '';
    r.ctl.onImeInput();
    await r.settle();
    expect(r.keys()).toEqual(['K+ Backspace', 'K- Backspace']);
    expect(r.field.value).toBe(ZWSP);
  });

  it('Enter commits the text, presses Enter and empties the field', async () => {
    const r = textRig();
    r.field.value = ZWSP + 'ok';
    const e = r.prevent();
    r.ctl.onKeyDown(Object.assign(e, { key: 'Enter', code: 'Enter' }));
    await r.settle();
    expect(e.prevented).toBe(true);
    expect(r.keys()).toEqual(['K+ KeyO', 'K- KeyO', 'K+ KeyK', 'K- KeyK', 'K+ Enter', 'K- Enter']);
    expect(r.field.value).toBe(ZWSP);
    expect(r.ctl.committedText()).toBe('');
  });

  it('keys pressed during a composition are left to the input method', async () => {
    const r = textRig();
    r.ctl.onCompositionStart();
    const e = r.prevent();
    r.ctl.onKeyDown(Object.assign(e, { key: 'Enter', code: 'Enter' }));
    r.ctl.onBeforeInput({ inputType: 'deleteContentBackward', ...r.prevent() });
    await r.settle();
    expect(e.prevented).toBe(false);
    expect(r.sent).toEqual([]);
  });
});

describe('text that cannot go out', () => {
  const ab = ['K+ KeyA', 'K- KeyA', 'K+ KeyB', 'K- KeyB'];

  it.each<[string, 'locked' | 'ready', string]>([
    ['input locked', 'locked', '输入已锁定'],
    ['the link not ready', 'ready', '会话未就绪'],
  ])('with %s a typed word is refused aloud, and what the field holds again is what the computer has', async (_, what, toast) => {
    const r = textRig();
    r.type('ab');
    await r.settle();
    if (what === 'locked') r.link.locked = true;
    else r.link.ready = false;
    r.type('abteh');
    await r.settle();
    expect(r.keys()).toEqual(ab);
    expect(r.toast).toHaveBeenCalledWith(toast);
    expect(r.field.value).toBe(ZWSP + 'ab');
    expect(r.ctl.committedText()).toBe('ab');
    // Back on: the next letter goes alone, no Backspace for the word the computer never got.
    r.link.locked = false;
    r.link.ready = true;
    r.type('abc');
    await r.settle();
    expect(r.keys()).toEqual([...ab, 'K+ KeyC', 'K- KeyC']);
  });

  it('with input locked emptying the field sends no Backspace and puts the text back', async () => {
    const r = textRig();
    r.type('ab');
    await r.settle();
    r.link.locked = true;
    r.type('');
    await r.settle();
    expect(r.keys()).toEqual(ab);
    expect(r.toast).toHaveBeenCalledWith('输入已锁定');
    expect(r.field.value).toBe(ZWSP + 'ab');
    expect(r.ctl.committedText()).toBe('ab');
  });

  it('with input locked Backspace in the empty field sends nothing and says why', async () => {
    const r = textRig({ locked: true });
    const e = r.prevent();
    r.ctl.onKeyDown({ key: 'Backspace', code: 'Backspace', ...e });
    await r.settle();
    expect(r.sent).toEqual([]);
    expect(r.toast).toHaveBeenCalledWith('输入已锁定');
    expect(r.field.value).toBe(ZWSP);
  });
});

describe('paste', () => {
  it('sends the clipboard frame, then the paste shortcut 70 ms later, and names the text', async () => {
    const r = textRig({ os: 'windows' });
    const done = r.ctl.typeText('hello world', { forcePaste: true });
    await vi.advanceTimersByTimeAsync(500);
    await done;
    expect(r.frames).toEqual([`CLIP:${encodeURIComponent('hello world')}`]);
    expect(r.marked).toEqual(['hello world']);
    expect(r.sent).toEqual([
      { at: 70, e: 'K+ ControlLeft' },
      { at: 78, e: 'K+ KeyV' },
      { at: 110, e: 'K- KeyV' },
      { at: 118, e: 'K- ControlLeft' },
    ]);
    expect(r.toast).toHaveBeenCalledWith('已粘贴 hello wo…');
  });

  it('stops before the shortcut when the frame cannot be sent', async () => {
    const r = textRig({ frameAccepted: false });
    await r.ctl.pasteText('x', false);
    await r.settle();
    expect(r.sent).toEqual([]);
    expect(r.toast).toHaveBeenCalledWith('剪贴板发送失败：通道未就绪');
  });

  it.each<[string, string | null, string]>([
    ['an empty clipboard', null, '剪贴板为空'],
    ['a blank clipboard', '  \n', '剪贴板为空'],
  ])('the quick action with %s', async (_, clip, msg) => {
    const r = textRig({ clipboard: clip });
    await r.ctl.pasteLocalClipboard();
    expect(r.toast).toHaveBeenCalledWith(msg);
  });

  it('refuses to type before the session is ready', async () => {
    const r = textRig({ ready: false });
    await r.ctl.typeText('abc');
    await r.ctl.typeText('abc', { quiet: true });
    expect(r.toast.mock.calls).toEqual([['会话未就绪']]);
    expect(r.sent).toEqual([]);
  });
});

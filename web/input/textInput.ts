// Text typed with the phone's own input method into a hidden field: what changed since the last
// commit goes out as key presses (Latin text), a TextInput event (other text) or Backspace presses.
// The field holds one zero-width space when logically empty, so a delete key always makes an event.
import { type Clock, pageClock, sleep } from './clock';
import { type InputEvent, textInput } from './inputEvent';
import type { KeyActions } from './keyActions';
import { keyChord, keyWithModifiers, primaryModifier, type RemoteOs, textAsKeys } from './keys';

export const ZWSP = '\u200B';
/** Two single deletes closer than this are one (ms). */
export const DELETE_DEBOUNCE_MS = 40;
const COMMIT_RETRIES_MS = [0, 32, 80];
const DELETE_INPUT_TYPES = new Set([
  'deleteContentBackward',
  'deleteContentForward',
  'deleteByCut',
  'deleteContent',
  'deleteWordBackward',
  'deleteWordForward',
  'deleteSoftLineBackward',
  'deleteSoftLineForward',
]);
const FORWARD_DELETE_TYPES = new Set(['deleteContentForward', 'deleteWordForward', 'deleteSoftLineForward']);

/** Characters as the remote's Backspace counts them: one per code point, so an emoji is one. */
export const charCount = (s: string): number => Array.from(s).length;

export interface FieldLike {
  value: string;
  setSelectionRange?(start: number, end: number): void;
}

export interface PasteResult {
  ok: boolean;
  reason?: string;
}

export interface TextInputDeps {
  field(): FieldLike | null;
  keys: Pick<KeyActions, 'pressKey' | 'sendInputSeq' | 'sendKeyCombo'>;
  /** InputSender.enqueue, for the TextInput event. */
  enqueue(e: InputEvent): Promise<void>;
  isReady(): boolean;
  /** False while input is locked. */
  inputEnabled?(): boolean;
  sessionId(): string | null | undefined;
  remoteOs(): RemoteOs;
  showToast(text: string): void;
  /** The text sealed as a clipboard frame. */
  encryptClip(sessionId: string, text: string): Promise<Uint8Array>;
  /** Sends on "ctrl"; false when not open. */
  sendFrame(bytes: Uint8Array): boolean;
  /** The clipboard-sync hash takes this text, so the remote echo is not written back. */
  markClipboardText?(text: string): void;
  readClipboardText(): Promise<string | null>;
  readClipboardImage?(): Promise<Uint8Array | null>;
  sendClipboardImage?(png: Uint8Array): Promise<PasteResult>;
  log?(...a: unknown[]): void;
  clock?: Clock;
}

interface KeyEventLike {
  key?: string;
  code?: string;
  isComposing?: boolean;
  preventDefault(): void;
}

interface InputEventLike {
  inputType?: string;
  isComposing?: boolean;
  preventDefault(): void;
}

const errText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export class TextInputController {
  private committed = '';
  private composing = false;
  private chain: Promise<void> = Promise.resolve();
  private lastDeleteAt = -Infinity;
  private readonly clock: Clock;

  constructor(private readonly deps: TextInputDeps) {
    this.clock = deps.clock ?? pageClock;
  }

  /** The field's text without the zero-width spaces. */
  text(): string {
    return (this.deps.field()?.value ?? '').split(ZWSP).join('');
  }

  committedText(): string {
    return this.committed;
  }

  isComposing(): boolean {
    return this.composing;
  }

  /** Settles when everything handed to the text chain so far is out. */
  idle(): Promise<void> {
    return this.chain;
  }

  /** The keyboard opened: nothing of the field's old content counts as sent. */
  begin(): void {
    this.committed = '';
    this.setEmpty();
  }

  private setEmpty(): void {
    const f = this.deps.field();
    if (!f) return;
    f.value = ZWSP;
    try {
      f.setSelectionRange?.(1, 1);
    } catch {
      // a field that is not focused may refuse
    }
  }

  private reset(): void {
    if (this.composing || this.text() !== '') return;
    this.committed = '';
    this.setEmpty();
  }

  /** Why what the field holds cannot go out now (the toast's text), or null. */
  private refusal(): string | null {
    if (!this.deps.isReady() || !this.deps.sessionId()) return '会话未就绪';
    if (this.deps.inputEnabled && !this.deps.inputEnabled()) return '输入已锁定';
    return null;
  }

  /**
   * An edit that cannot go out: the user is told, and the field holds again what the computer
   * has, so that later edits are measured against that and not against text it never got.
   */
  private refuse(why: string): void {
    this.deps.showToast(why);
    const f = this.deps.field();
    if (!f) return;
    f.value = ZWSP + this.committed;
    try {
      f.setSelectionRange?.(f.value.length, f.value.length);
    } catch {
      // a field that is not focused may refuse
    }
  }

  private queue(step: () => Promise<void>): Promise<void> {
    const next = this.chain.then(step, step).catch((e: unknown) => {
      this.deps.log?.('[ime] text step failed', errText(e));
    });
    this.chain = next;
    return next;
  }

  private backspaces(n: number): InputEvent[] {
    const out: InputEvent[] = [];
    for (let i = 0; i < n; i++) out.push(...keyWithModifiers('Backspace'));
    return out;
  }

  private oneDelete(key: 'Backspace' | 'Delete'): void {
    const now = this.clock.now();
    if (now - this.lastDeleteAt < DELETE_DEBOUNCE_MS) return;
    this.lastDeleteAt = now;
    const why = this.refusal();
    if (why) return this.deps.showToast(why);
    void this.queue(() => this.deps.keys.sendInputSeq(keyWithModifiers(key)));
  }

  private deleteRun(n: number): void {
    if (n <= 0) return;
    this.lastDeleteAt = this.clock.now();
    const seq = this.backspaces(n);
    void this.queue(() => this.deps.keys.sendInputSeq(seq));
  }

  // --- the hidden field's handlers

  onCompositionStart = (): void => {
    this.composing = true;
  };

  onCompositionEnd = (): void => {
    this.composing = false;
    if (this.text() !== '') {
      this.commitText();
      return;
    }
    for (const ms of COMMIT_RETRIES_MS) this.clock.setTimeout(() => this.commitText(), ms);
  };

  onImeInput = (): void => {
    if (this.composing) return;
    if (this.text() !== '') {
      this.commitText();
      return;
    }
    if (this.committed !== '') {
      const why = this.refusal();
      if (why) return this.refuse(why);
      this.deleteRun(charCount(this.committed));
      this.committed = '';
    } else if ((this.deps.field()?.value ?? '') === '') {
      this.oneDelete('Backspace');
    }
    this.reset();
  };

  onKeyDown = (e: KeyEventLike): void => {
    if (this.composing || e.isComposing) return;
    if (e.code === 'Enter' || e.code === 'NumpadEnter' || e.key === 'Enter') {
      e.preventDefault();
      this.commitText({ clearLocal: true });
      void this.queue(() => this.deps.keys.pressKey('Enter'));
      return;
    }
    if ((e.key === 'Backspace' || e.key === 'Delete') && this.text() === '') {
      e.preventDefault();
      this.oneDelete(e.key);
      this.reset();
    }
  };

  onBeforeInput = (e: InputEventLike): void => {
    if (this.composing || e.isComposing) return;
    if (!e.inputType || !DELETE_INPUT_TYPES.has(e.inputType) || this.text() !== '') return;
    e.preventDefault();
    this.oneDelete(FORWARD_DELETE_TYPES.has(e.inputType) ? 'Delete' : 'Backspace');
    this.reset();
  };

  // --- commits and typing

  /** Sends what changed since the last commit; with clearLocal the field starts over empty. */
  commitText(opts: { clearLocal?: boolean } = {}): void {
    const c = this.committed;
    const t = this.text();
    const why = t !== c ? this.refusal() : null;
    if (why) this.refuse(why);
    else if (t !== c) {
      if (t.startsWith(c)) {
        const added = t.slice(c.length);
        void this.queue(() => this.typeText(added, { quiet: true }));
      } else if (c.startsWith(t)) {
        this.deleteRun(charCount(c) - charCount(t));
      } else {
        const seq = this.backspaces(charCount(c));
        void this.queue(async () => {
          await this.deps.keys.sendInputSeq(seq);
          await this.typeText(t, { quiet: true });
        });
      }
      this.committed = t;
    }
    if (opts.clearLocal) {
      this.committed = '';
      this.setEmpty();
    }
  }

  /** Latin text as physical keys, other text as one TextInput (a paste when that fails). */
  async typeText(text: string, opts: { quiet?: boolean; forcePaste?: boolean } = {}): Promise<void> {
    if (!text) return;
    const sessionId = this.deps.sessionId();
    if (!this.deps.isReady() || !sessionId) {
      if (!opts.quiet) this.deps.showToast('会话未就绪');
      return;
    }
    if (opts.forcePaste) return this.pasteText(text, !!opts.quiet);
    const keys = textAsKeys(text);
    if (keys) return this.deps.keys.sendInputSeq(keys);
    try {
      await this.deps.enqueue(textInput(text));
    } catch {
      if (!opts.quiet) this.deps.log?.('[ime] TextInput failed, fallback paste');
      await this.pasteText(text, !!opts.quiet);
    }
  }

  /** The text as a clipboard frame, then the paste shortcut of the remote system. */
  async pasteText(text: string, quiet: boolean): Promise<void> {
    try {
      const sessionId = this.deps.sessionId();
      if (!sessionId) throw new Error('会话未就绪');
      const frame = await this.deps.encryptClip(sessionId, text);
      if (!this.deps.sendFrame(frame)) {
        if (!quiet) this.deps.showToast('剪贴板发送失败：通道未就绪');
        return;
      }
      this.deps.markClipboardText?.(text);
      await sleep(this.clock, quiet ? 40 : 70);
      await this.deps.keys.sendKeyCombo(keyChord([primaryModifier(this.deps.remoteOs()), 'KeyV']));
      if (!quiet) {
        const chars = Array.from(text);
        this.deps.showToast(`已粘贴 ${chars.slice(0, 8).join('')}${chars.length > 8 ? '…' : ''}`);
      }
    } catch (e) {
      if (!quiet) this.deps.showToast(`发送文本失败: ${errText(e)}`);
    }
  }

  /** The quick action "paste": the phone's clipboard text, else its image. */
  async pasteLocalClipboard(): Promise<void> {
    try {
      const text = await this.deps.readClipboardText();
      if (text != null && text.trim() !== '') {
        await this.typeText(text, { forcePaste: true });
        return;
      }
      if (!this.deps.isReady() || !this.deps.sessionId()) {
        this.deps.showToast('会话未就绪');
        return;
      }
      const png = (await this.deps.readClipboardImage?.()) ?? null;
      if (!png || png.length === 0) {
        this.deps.showToast('剪贴板为空');
        return;
      }
      const sent = this.deps.sendClipboardImage ? await this.deps.sendClipboardImage(png) : { ok: false, reason: '不支持' };
      if (!sent.ok) {
        this.deps.showToast(`粘贴图片失败: ${sent.reason ?? ''}`);
        return;
      }
      await sleep(this.clock, 90);
      await this.deps.keys.sendKeyCombo(keyChord([primaryModifier(this.deps.remoteOs()), 'KeyV']));
      this.deps.showToast(`已粘贴图片（${Math.max(1, Math.round(png.length / 1024))}KB）`);
    } catch (e) {
      this.deps.showToast(`无法读取剪贴板: ${errText(e)}`);
    }
  }
}

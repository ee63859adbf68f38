// Key presses with sticky modifiers, spaced key combinations and the quick actions.
import { type Clock, pageClock, sleep } from './clock';
import { type InputEvent } from './inputEvent';
import {
  keyChord,
  keyWithModifiers,
  type ModifierName,
  primaryModifier,
  type QuickActionId,
  type RemoteOs,
  showDesktopCodes,
  showTaskViewCodes,
  toggleModifier,
} from './keys';
import { readText, writeText } from '../shared/lib/storage';

export const COMBO_MODE_KEY = 'dravik/kbComboMode';
export const QUICK_BAR_KEY = 'dravik/quickBar';
/** Pause after each key of a combination, and between its downs and its ups (ms). */
export const COMBO_KEY_GAP_MS = 8;
export const COMBO_HOLD_MS = 24;

export const readComboMode = (): boolean => readText(COMBO_MODE_KEY) !== 'false';
export const writeComboMode = (on: boolean): void => writeText(COMBO_MODE_KEY, on ? 'true' : 'false');
export const readQuickBar = (): boolean => readText(QUICK_BAR_KEY) === 'true';
export const writeQuickBar = (on: boolean): void => writeText(QUICK_BAR_KEY, on ? 'true' : 'false');

export interface KeyActionDeps {
  /** InputSender.enqueue. */
  enqueue(e: InputEvent): Promise<void>;
  /** "ctrl" open and the key exchange done. */
  isReady(): boolean;
  inputEnabled(): boolean;
  remoteOs(): RemoteOs;
  showToast(text: string): void;
  /** The quick action "paste". */
  pasteLocalClipboard(): Promise<void> | void;
  clock?: Clock;
}

export class KeyActions {
  private mods: ModifierName[] = [];
  private comboMode = readComboMode();
  private readonly listeners = new Set<() => void>();
  private readonly clock: Clock;

  constructor(private readonly deps: KeyActionDeps) {
    this.clock = deps.clock ?? pageClock;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getMods = (): readonly ModifierName[] => this.mods;
  getComboMode = (): boolean => this.comboMode;

  private changed(): void {
    for (const fn of this.listeners) fn();
  }

  toggleMod(m: ModifierName): void {
    this.mods = toggleModifier(this.mods, m);
    this.changed();
  }

  clearMods(): void {
    if (!this.mods.length) return;
    this.mods = [];
    this.changed();
  }

  setComboMode(on: boolean): void {
    this.comboMode = on;
    writeComboMode(on);
    if (!on) this.mods = [];
    this.changed();
  }

  /** Hands each event to the sender in order; settles when the last is out. */
  async sendInputSeq(events: readonly InputEvent[]): Promise<void> {
    let last: Promise<void> = Promise.resolve();
    for (const e of events) last = this.deps.enqueue(e);
    await last;
  }

  /** Downs 8 ms apart, 24 ms held, ups 8 ms apart. */
  async sendKeyCombo(events: readonly InputEvent[]): Promise<void> {
    const downs = events.filter((e) => 'KeyDownCode' in e);
    const ups = events.filter((e) => 'KeyUpCode' in e);
    for (const e of downs) {
      await this.deps.enqueue(e);
      await sleep(this.clock, COMBO_KEY_GAP_MS);
    }
    await sleep(this.clock, COMBO_HOLD_MS);
    for (const e of ups) {
      await this.deps.enqueue(e);
      await sleep(this.clock, COMBO_KEY_GAP_MS);
    }
  }

  /** One key with the sticky modifiers, which are cleared afterwards. */
  pressKey(code: string): Promise<void> {
    if (!this.deps.isReady()) {
      this.deps.showToast('连接未就绪，请稍候');
      return Promise.resolve();
    }
    if (!this.deps.inputEnabled()) {
      this.deps.showToast('输入已锁定');
      return Promise.resolve();
    }
    const mods = this.mods;
    const done = this.sendInputSeq(keyWithModifiers(code, mods));
    if (mods.length) {
      this.mods = [];
      this.changed();
    }
    return done;
  }

  private primary(): string {
    return primaryModifier(this.deps.remoteOs());
  }

  showDesktop(): Promise<void> {
    return this.sendKeyCombo(keyChord(showDesktopCodes(this.deps.remoteOs())));
  }

  showTaskView(): Promise<void> {
    return this.sendKeyCombo(keyChord(showTaskViewCodes(this.deps.remoteOs())));
  }

  async runQuickAction(id: QuickActionId): Promise<void> {
    if (!this.deps.isReady()) {
      this.deps.showToast('连接未就绪');
      return;
    }
    if (!this.deps.inputEnabled()) {
      this.deps.showToast('输入已锁定');
      return;
    }
    switch (id) {
      case 'copy': {
        const sent = this.sendKeyCombo(keyChord([this.primary(), 'KeyC']));
        this.deps.showToast('已发送复制');
        return sent;
      }
      case 'paste':
        await this.deps.pasteLocalClipboard();
        return;
      case 'selectAll':
        return this.sendKeyCombo(keyChord([this.primary(), 'KeyA']));
      case 'undo':
        return this.sendKeyCombo(keyChord([this.primary(), 'KeyZ']));
      case 'desktop':
        return this.showDesktop();
      case 'taskView':
        return this.showTaskView();
      case 'esc':
        return this.sendKeyCombo(keyChord(['Escape']));
      case 'enter':
        return this.sendKeyCombo(keyChord(['Enter']));
    }
  }
}

// The keyboard panel under the picture: the phone's own input method through a hidden field, or
// a computer keyboard with sticky modifiers.
import { type RefObject, useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import type { ModifierName, RemoteOs } from '../keys';
import {
  IME_FOCUS_RETRIES_MS,
  KEY_ROWS,
  type KeyboardTab,
  type KeyMetrics,
  keySizes,
  modifierButtons,
  writeKeyboardTab,
} from '../softKeyboardLayout';
import { zOf } from '../../session/layers';

export interface SoftKeyboardProps {
  inputRef: RefObject<HTMLInputElement>;
  activeMods: readonly ModifierName[];
  ready: boolean;
  remoteOs?: RemoteOs;
  initialTab?: KeyboardTab;
  onToggleMod(m: ModifierName): void;
  onClearMods(): void;
  onPressKey(code: string): void;
  onKeyDown(e: React.KeyboardEvent<HTMLInputElement>): void;
  /** The native beforeinput event (its inputType is needed). */
  onBeforeInput(e: InputEvent): void;
  onCompositionStart(): void;
  onCompositionEnd(): void;
  onImeInput(): void;
  onClose(): void;
  comboMode: boolean;
  onComboModeChange(on: boolean): void;
  landscape?: boolean;
  metrics?: KeyMetrics;
}

const DEFAULT_KEY_METRICS: KeyMetrics = { pcKeyH: 42, pcKeyFont: 15, pcKeyGap: 6 };

export function SoftKeyboard(p: SoftKeyboardProps) {
  const [tab, setTab] = useState<KeyboardTab>(p.initialTab ?? 'ime');
  const os = p.remoteOs ?? 'macos';
  const { inputRef } = p;

  useEffect(() => {
    if (tab !== 'ime') {
      inputRef.current?.blur();
      return;
    }
    const timers = IME_FOCUS_RETRIES_MS.map((ms) => setTimeout(() => inputRef.current?.focus(), ms));
    return () => timers.forEach(clearTimeout);
  }, [tab, inputRef]);

  // React's onBeforeInput carries no inputType: listen to the native event.
  const onBeforeInput = p.onBeforeInput;
  useEffect(() => {
    const el = inputRef.current;
    if (!el || tab !== 'ime') return;
    const h = (e: Event) => onBeforeInput(e as InputEvent);
    el.addEventListener('beforeinput', h);
    return () => el.removeEventListener('beforeinput', h);
  }, [tab, inputRef, onBeforeInput]);

  // The field is rendered before it is focused, so the focus lands within the tap itself.
  const choose = (t: KeyboardTab) => {
    writeKeyboardTab(t);
    if (t !== 'ime') return setTab(t);
    flushSync(() => setTab(t));
    inputRef.current?.focus();
  };

  const sz = keySizes(p.metrics ?? DEFAULT_KEY_METRICS, !!p.landscape);
  const maxH = p.landscape ? 'min(52dvh, 380px)' : 'min(46dvh, 360px)';
  const mods = modifierButtons(os);
  const activeLabels = mods.filter((m) => p.activeMods.includes(m.name)).map((m) => m.label);
  const small = Math.max(14, sz.font - 2);

  return (
    <div
      className="absolute bottom-0 left-0 right-0 overflow-y-auto border-t border-white/10 bg-[#1c1c1e] text-white"
      style={{ zIndex: zOf('panel'), maxHeight: maxH, paddingLeft: sz.padX, paddingRight: sz.padX }}
      data-testid="soft-keyboard"
    >
      <div className="flex items-center gap-4 py-2 text-[14px]">
        {(
          [
            ['ime', '输入法'],
            ['pc', '电脑键盘'],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            onClick={() => choose(id)}
            className={tab === id ? 'border-b-2 border-[#0A84FF] text-[#0A84FF]' : 'text-white/70'}
            data-testid={`kb-tab-${id}`}
          >
            {label}
          </button>
        ))}
        <button
          type="button"
          onClick={p.onClose}
          className="ml-auto flex h-7 items-center justify-center rounded-full bg-white/10 px-3 text-[13px]"
          data-testid="kb-close"
        >
          关闭
        </button>
      </div>
      {tab === 'ime' ? (
        <input
          ref={inputRef}
          type="text"
          inputMode="text"
          enterKeyHint="done"
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          spellCheck={false}
          aria-label="输入法"
          className="absolute h-px w-px opacity-0"
          style={{ fontSize: 16, left: 0, top: 0 }}
          onKeyDown={p.onKeyDown}
          onInput={p.onImeInput}
          onCompositionStart={p.onCompositionStart}
          onCompositionEnd={p.onCompositionEnd}
          data-testid="ime-input"
        />
      ) : (
        <div className="pb-3" style={{ display: 'flex', flexDirection: 'column', gap: sz.gap }}>
          <div className="flex flex-wrap items-center" style={{ gap: sz.gap }}>
            <label className="flex items-center gap-1" style={{ fontSize: small }}>
              <input type="checkbox" checked={p.comboMode} onChange={(e) => p.onComboModeChange(e.target.checked)} />
              组合键模式
            </label>
            {mods.map((m) => (
              <button
                key={m.name}
                type="button"
                disabled={!p.ready}
                onClick={() => p.onToggleMod(m.name)}
                className={`rounded-md px-3 disabled:opacity-40 ${p.activeMods.includes(m.name) ? 'bg-[#0A84FF]' : 'bg-white/10'}`}
                style={{ height: sz.height, fontSize: small }}
                data-testid={`kb-mod-${m.name}`}
              >
                {m.label}
              </button>
            ))}
          </div>
          {p.comboMode && activeLabels.length ? (
            <div className="text-[13px] text-white/70" data-testid="kb-combo-line">
              {activeLabels.join(' + ')} + 下一键{' '}
              <button type="button" className="text-[#0A84FF]" onClick={p.onClearMods}>
                清除
              </button>
            </div>
          ) : null}
          {KEY_ROWS.map((row, i) => (
            <div key={i} className="flex" style={{ gap: sz.gap }}>
              {row.map((k) => (
                <button
                  key={k.code}
                  type="button"
                  disabled={!p.ready}
                  onClick={() => p.onPressKey(k.code)}
                  className="rounded-md bg-white/15 disabled:opacity-40"
                  style={{
                    flex: k.wide ?? 1,
                    height: sz.height,
                    fontSize: k.code === 'Backspace' ? sz.font + 1 : k.code === 'Space' || k.code === 'Enter' ? small : sz.font,
                  }}
                  data-testid={`kb-key-${k.code}`}
                >
                  {k.label}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

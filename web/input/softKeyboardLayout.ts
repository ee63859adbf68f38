// The soft keyboard's computer tab: modifier buttons by remote system, key rows, sizes.
import type { ModifierName, RemoteOs } from './keys';
import { writeText } from '../shared/lib/storage';

export type KeyboardTab = 'ime' | 'pc';
export const KEYBOARD_TAB_KEY = 'dravik/keyboardTab';
export const writeKeyboardTab = (t: KeyboardTab): void => writeText(KEYBOARD_TAB_KEY, t);
/** The hidden field is focused again this long after the tab shows (ms). */
export const IME_FOCUS_RETRIES_MS = [40, 120, 280, 500, 900];

export function modifierButtons(os: RemoteOs): Array<{ name: ModifierName; label: string }> {
  const mac = os === 'macos';
  return [
    { name: 'Control', label: mac ? 'Control' : 'Ctrl' },
    { name: 'Shift', label: 'Shift' },
    { name: 'Alt', label: mac ? 'Option' : 'Alt' },
    { name: 'Meta', label: mac ? '⌘' : 'Win' },
  ];
}

export interface KeyCap {
  code: string;
  label: string;
  /** Width relative to a letter key. */
  wide?: number;
}

const letters = (s: string): KeyCap[] => [...s].map((c) => ({ code: `Key${c}`, label: c }));

export const KEY_ROWS: readonly KeyCap[][] = [
  [...'1234567890'].map((d) => ({ code: `Digit${d}`, label: d })),
  letters('QWERTYUIOP'),
  [...letters('ASDFGHJKL'), { code: 'Backspace', label: '←', wide: 1.15 }],
  [...letters('ZXCVBNM'), { code: 'Space', label: 'Space', wide: 1.7 }, { code: 'Enter', label: 'Enter', wide: 1.45 }],
];

export interface KeyMetrics {
  pcKeyH: number;
  pcKeyFont: number;
  pcKeyGap: number;
}

export function keySizes(m: KeyMetrics, landscape: boolean) {
  return landscape
    ? { height: Math.max(46, m.pcKeyH + 12), font: Math.max(17, m.pcKeyFont + 4), gap: Math.max(6, m.pcKeyGap + 2), padX: 10 }
    : { height: Math.max(40, m.pcKeyH + 6), font: Math.max(15, m.pcKeyFont + 2), gap: Math.max(5, m.pcKeyGap + 1), padX: 6 };
}

// The localisation core: locales, the initial choice, look-ups with placeholders.
import { readText, writeText } from '../lib/storage';
import { en } from './en';
import { ja } from './ja';
import { zh } from './zh';

export type LocaleCode = 'zh' | 'en' | 'ja';

export const locales = [
  { code: 'zh', label: 'Chinese', nativeLabel: '简体中文' },
  { code: 'en', label: 'English', nativeLabel: 'English' },
  { code: 'ja', label: 'Japanese', nativeLabel: '日本語' },
] as const;

export const DEFAULT_LOCALE: LocaleCode = 'zh';
export const LOCALE_KEY = 'zarnik/locale';

const tables: Record<string, Readonly<Record<string, string>>> = { zh, en, ja };

export const isLocale = (code: unknown): code is LocaleCode =>
  typeof code === 'string' && Object.prototype.hasOwnProperty.call(tables, code);

/** Stored choice, else Japanese on a Japanese browser, else Chinese. */
export function initialLocale(browserLanguage = typeof navigator === 'undefined' ? '' : navigator.language): LocaleCode {
  const stored = readText(LOCALE_KEY);
  if (isLocale(stored)) return stored;
  if ((browserLanguage ?? '').toLowerCase().startsWith('ja')) return 'ja';
  return DEFAULT_LOCALE;
}

export function documentLanguage(code: string): string {
  if (code === 'zh') return 'zh-CN';
  if (code === 'ja') return 'ja';
  return 'en';
}

export function applyDocumentLanguage(code: string): void {
  if (typeof document !== 'undefined') document.documentElement.lang = documentLanguage(code);
}

export function storeLocale(code: LocaleCode): void {
  writeText(LOCALE_KEY, code);
}

export type TextValues = Record<string, string | number | boolean | null | undefined>;

export function translate(locale: string, key: string, values?: TextValues): string {
  const table = isLocale(locale) ? tables[locale] : tables.zh;
  // own entries only: a key such as "constructor" is in no table
  let text = Object.hasOwn(table, key) ? table[key] : Object.hasOwn(tables.zh, key) ? tables.zh[key] : key;
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

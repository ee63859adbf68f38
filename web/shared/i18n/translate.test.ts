// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { en } from './en';
import { ja } from './ja';
import { documentLanguage, initialLocale, translate } from './translate';
import { zh } from './zh';

beforeEach(() => localStorage.clear());

describe('localisation', () => {
  it('has the same 124 keys in the same order in every table', () => {
    expect(Object.keys(zh)).toHaveLength(124);
    expect(Object.keys(en)).toEqual(Object.keys(zh));
    expect(Object.keys(ja)).toEqual(Object.keys(zh));
    expect([zh['brand.name'], en['brand.name'], ja['brand.name']]).toEqual(['Telvane', 'Telvane', 'Telvane']);
  });

  it('fills placeholders and falls back to the key', () => {
    expect(translate('zh', 'session.screenN', { n: 2 })).toBe('屏2');
    expect(translate('en', 'session.screenN', { n: 2 })).toBe('Screen 2');
    expect(translate('ja', 'tab.devices')).toBe('デバイス');
    expect(translate('en', 'no.such.key')).toBe('no.such.key');
    expect(translate('fr', 'tab.me')).toBe('我的');
    expect(translate('__proto__', 'tab.me')).toBe('我的');
    expect(['constructor', 'toString', '__proto__'].map((k) => translate('en', k, { n: 1 }))).toEqual(['constructor', 'toString', '__proto__']);
  });

  it.each([
    ['fr', 'ja-JP', 'ja'],
    ['fr', 'en-US', 'zh'],
    [null, 'JA', 'ja'],
    ['en', 'ja', 'en'],
    [null, 'en-GB', 'zh'],
  ])('stored %s on a %s browser starts in %s', (stored, lang, expected) => {
    if (stored) localStorage.setItem('zarnik/locale', stored);
    expect(initialLocale(lang)).toBe(expected);
  });

  it('maps locales to document languages', () => {
    expect(['zh', 'ja', 'en', 'xx'].map(documentLanguage)).toEqual(['zh-CN', 'ja', 'en', 'en']);
  });

  it.each(['assist.verifyPh', 'scan.manualPh', 'scan.invalid'])('%s calls the 9-symbol code 9 characters in every table, never 9 digits', (key) => {
    expect(zh[key]).toContain('9 位');
    expect(en[key]).toContain('9-character');
    expect(ja[key]).toContain('9 文字');
    expect(ja[key]).not.toContain('桁');
  });
});

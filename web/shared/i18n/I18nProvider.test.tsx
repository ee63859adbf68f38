import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../testing/render';
import { I18nProvider, useI18n, type I18n } from './I18nProvider';

let i18n: I18n;
function Probe() {
  i18n = useI18n();
  return <span data-testid="text">{i18n.t('tab.me')}</span>;
}

let ui: Rendered | null = null;
beforeEach(() => {
  localStorage.clear();
  document.documentElement.lang = '';
});
afterEach(() => {
  ui?.unmount();
  ui = null;
  vi.restoreAllMocks();
});

const text = () => ui?.$('[data-testid=text]')?.textContent;

describe('localisation provider', () => {
  it('starts from the stored choice and sets the document language', async () => {
    localStorage.setItem('zarnik/locale', 'ja');
    ui = await render(<I18nProvider><Probe /></I18nProvider>);
    expect([i18n.locale, text(), document.documentElement.lang]).toEqual(['ja', 'マイページ', 'ja']);
  });

  it('switches to a locale with a table, stores it and ignores other codes', async () => {
    ui = await render(<I18nProvider><Probe /></I18nProvider>);
    expect([i18n.locale, document.documentElement.lang]).toEqual(['zh', 'zh-CN']);
    act(() => i18n.setLocale('en'));
    expect([i18n.locale, text(), localStorage.getItem('zarnik/locale'), document.documentElement.lang]).toEqual(['en', 'Me', 'en', 'en']);
    for (const code of ['fr', '', 'EN', '__proto__']) act(() => i18n.setLocale(code));
    expect([i18n.locale, localStorage.getItem('zarnik/locale')]).toEqual(['en', 'en']);
  });

  it('switches even when storage refuses the write', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    ui = await render(<I18nProvider><Probe /></I18nProvider>);
    act(() => i18n.setLocale('ja'));
    expect([i18n.locale, text()]).toEqual(['ja', 'マイページ']);
  });

  it('outside a provider: Chinese and a setLocale that does nothing', async () => {
    ui = await render(<Probe />);
    act(() => i18n.setLocale('en'));
    expect([i18n.locale, text(), i18n.t('session.screenN', { n: 3 })]).toEqual(['zh', '我的', '屏3']);
    expect(localStorage.getItem('zarnik/locale')).toBeNull();
  });
});

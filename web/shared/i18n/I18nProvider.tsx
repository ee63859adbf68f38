import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  applyDocumentLanguage,
  DEFAULT_LOCALE,
  initialLocale,
  isLocale,
  storeLocale,
  translate,
  type LocaleCode,
  type TextValues,
} from './translate';

export interface I18n {
  locale: LocaleCode;
  setLocale(code: string): void;
  t(key: string, values?: TextValues): string;
}

const fallback: I18n = {
  locale: DEFAULT_LOCALE,
  setLocale: () => {},
  t: (key, values) => translate(DEFAULT_LOCALE, key, values),
};

const I18nContext = createContext<I18n>(fallback);

export function I18nProvider({ children }: { children: ReactNode }) {
  const [locale, setCurrent] = useState<LocaleCode>(() => initialLocale());
  useEffect(() => applyDocumentLanguage(locale), [locale]);
  const setLocale = useCallback((code: string) => {
    if (!isLocale(code)) return;
    setCurrent(code);
    storeLocale(code);
    applyDocumentLanguage(code);
  }, []);
  const value = useMemo<I18n>(
    () => ({ locale, setLocale, t: (key, values) => translate(locale, key, values) }),
    [locale, setLocale],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

/** The localisation of the nearest provider; outside one, Chinese with a no-op setLocale. */
export const useI18n = (): I18n => useContext(I18nContext);

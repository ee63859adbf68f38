// Script interface of the shell's operating-system information plugin, loaded on demand.
import { invoke } from './bridge';

interface OsValues {
  arch: string;
  eol: string;
  exeExtension: string;
  family: string;
  platform: string;
  type: string;
  version: string;
}

declare global {
  interface Window {
    __TELVANE_OS__?: Partial<OsValues>;
  }
}

function value(key: keyof OsValues): string {
  return (typeof window !== 'undefined' && window.__TELVANE_OS__?.[key]) || '';
}

export const arch = (): string => value('arch');
export const eol = (): string => value('eol') || '\n';
export const exeExtension = (): string => value('exeExtension');
export const family = (): string => value('family');
export const platform = (): string => value('platform');
export const type = (): string => value('type');
export const version = (): string => value('version');
export const locale = (): Promise<string | null> => invoke<string | null>('os.locale');
export const hostname = (): Promise<string | null> => invoke<string | null>('os.hostname');

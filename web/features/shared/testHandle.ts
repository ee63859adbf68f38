// Test runs (and only they) may ask for `__telvaneFeatures`: small openers for panels that the
// screen's controls open in normal use.
import { useEffect } from 'react';
import { testHooks } from '../../session/testHooks';

declare module '../../session/testHooks' {
  interface TelvaneTestHooks {
    /** Install `__telvaneFeatures` while a session screen is mounted. */
    features?: boolean;
  }
}

type Handle = Record<string, (...args: never[]) => unknown>;

declare global {
  interface Window {
    __telvaneFeatures?: Handle;
  }
}

const wanted = (): boolean => testHooks().features === true;

/** Adds `members` to `__telvaneFeatures` while mounted, when the run asked for it. */
export function useFeatureTestHandle(members: Handle): void {
  useEffect(() => {
    if (!wanted()) return;
    const h = (window.__telvaneFeatures ??= {});
    Object.assign(h, members);
    return () => {
      for (const k of Object.keys(members)) if (h[k] === members[k]) delete h[k];
    };
    // Members are bound once per mount.
  }, []);
}

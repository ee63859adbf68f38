// The relay-only preference: read leniently, always written "true" or "false". Every switch of it
// (the operations panel's, the network panel's) reads and writes this one setting and hears the
// others' changes.
import { useSyncExternalStore } from 'react';
import { writeText } from '../lib/storage';
import { readForceRelay, settingKeys } from './settings';

const listeners = new Set<() => void>();

export const loadForceRelayPref = (): boolean => readForceRelay();

export function saveForceRelayPref(on: boolean): void {
  writeText(settingKeys.forceRelay, on ? 'true' : 'false');
  for (const fn of [...listeners]) fn();
}

function subscribe(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** The stored setting, kept current across every switch of it. */
export const useForceRelayPref = (): boolean => useSyncExternalStore(subscribe, loadForceRelayPref);

// One JSON object kept as a single credential-store entry, read and written whole.
// Writes of one entry run one after another, so read-modify-write steps never interleave.
import { secureGet, secureSet } from '../../shared/auth/secureStore';
import { errorText } from '../../shared/lib/errorText';

export type EntryMap = Map<string, unknown>;

export interface EntryRead {
  /** The object's members (empty when missing or unreadable). */
  map: EntryMap;
  /**
   * False when the store failed to answer or held text that is not a JSON object. Such an
   * entry must not be written over, or what it holds would be lost.
   */
  readable: boolean;
}

/** The members of a JSON object, or null for anything else. */
export function membersOf(value: unknown): EntryMap | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  return new Map(Object.entries(value as Record<string, unknown>));
}

export async function readEntry(key: string): Promise<EntryRead> {
  let text: string | null;
  try {
    text = await secureGet(key);
  } catch {
    return { map: new Map(), readable: false };
  }
  if (text == null || text === '') return { map: new Map(), readable: true };
  try {
    const map = membersOf(JSON.parse(text));
    return map ? { map, readable: true } : { map: new Map(), readable: false };
  } catch {
    return { map: new Map(), readable: false };
  }
}

export function writeEntry(key: string, map: EntryMap): Promise<void> {
  return secureSet(key, JSON.stringify(Object.fromEntries(map)));
}

const queues = new Map<string, Promise<unknown>>();

/** Runs `step` once every earlier step queued for the same entry has settled. */
export function serialised<T>(key: string, step: () => Promise<T>): Promise<T> {
  const run = (queues.get(key) ?? Promise.resolve()).then(step, step);
  queues.set(
    key,
    run.catch(() => {}),
  );
  return run;
}

/** The text of a failed store call. */
export const storeFailure = (e: unknown): string => errorText(e) || 'secure store unavailable';

// One JSON object kept as a single credential-store entry, read and written whole.
// Writes of one entry run one after another, so read-modify-write steps never interleave.
import { keyOf } from '../../shared/auth/accountKeys';
import { secureDelete, secureGet, secureSet } from '../../shared/auth/secureStore';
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

/**
 * Once at start, before the entries are used: the entry an older version kept under `key` for the
 * whole phone goes into the accounts' own entries. `share` answers which members go to which account
 * (the rest are dropped); an account's own member wins over the old one. The old entry goes once
 * every account's entry took its part, else it stays for the next start; one that is not a JSON
 * object is left alone.
 */
export async function splitLegacyEntry(key: string, share: (old: EntryMap) => Map<string, EntryMap>): Promise<void> {
  try {
    const text = await secureGet(key);
    if (text == null) return;
    let old: EntryMap | null = null;
    try {
      old = membersOf(JSON.parse(text));
    } catch {
      // not an object: kept as it is
    }
    if (!old) return;
    for (const [owner, part] of share(old)) {
      const own = keyOf(key, owner);
      const got = await readEntry(own);
      if (!got.readable) return;
      let added = false;
      for (const [id, v] of part) {
        if (got.map.has(id)) continue;
        got.map.set(id, v);
        added = true;
      }
      if (added) await writeEntry(own, got.map);
    }
    await secureDelete(key);
  } catch {
    // the store refused: the old entry stays for the next start
  }
}

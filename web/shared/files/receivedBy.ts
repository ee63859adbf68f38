// Which account received which file: the inbox folder is the phone's, the files in it are the
// accounts'. Each account keeps the paths of the files it received; the received-files list shows
// an account only its own.
import { currentOwner, keyOf } from '../auth/accountKeys';
import { keysStartingWith, readJson, readText, writeJson } from '../lib/storage';

/** Each account's received paths, newest last, in its own entry under this base. */
export const RECEIVED_PATHS_KEY = 'mobile:received-files:paths';
/** Who takes the files received before they were kept per account ({owner, before}). */
export const RECEIVED_LEGACY_KEY = 'mobile:received-files:legacy';
/** Bound of one account's list: the oldest paths are forgotten first. */
export const MAX_RECEIVED_PATHS = 500;

const pathsOf = (key: string): string[] => {
  const raw = readJson(key);
  return Array.isArray(raw) ? raw.filter((p): p is string => typeof p === 'string') : [];
};

export const readReceivedPaths = (owner = currentOwner()): string[] => pathsOf(keyOf(RECEIVED_PATHS_KEY, owner));

/**
 * Notes that `owner` received the file at `path`. A path another account's list still holds
 * (its file was deleted and the name given again) is this account's now.
 */
export function noteReceivedFile(path: string, owner = currentOwner()): void {
  const own = keyOf(RECEIVED_PATHS_KEY, owner);
  for (const key of keysStartingWith(`${RECEIVED_PATHS_KEY}:`)) {
    const list = pathsOf(key);
    if (key !== own && list.includes(path)) writeJson(key, list.filter((p) => p !== path));
  }
  writeJson(own, [...readReceivedPaths(owner).filter((p) => p !== path), path].slice(-MAX_RECEIVED_PATHS));
}

interface Legacy {
  owner: string;
  before: number;
}

function readLegacy(): Legacy | null {
  const v = readJson(RECEIVED_LEGACY_KEY) as Partial<Legacy> | null;
  return v && typeof v.owner === 'string' && typeof v.before === 'number' ? { owner: v.owner, before: v.before } : null;
}

/**
 * Once at start: the files an older version received (none of them noted) are `owner`'s, the account
 * signed in from that version; with nobody signed in they are nobody's. Kept from the first start on.
 */
export function adoptLegacyReceivedFiles(owner: string, now = Date.now()): void {
  if (readText(RECEIVED_LEGACY_KEY) === null) writeJson(RECEIVED_LEGACY_KEY, { owner, before: now });
}

/** The files of `all` that `owner` received: those it noted, and, for the older version's account, its files. */
export function filesReceivedBy<T extends { fullPath: string; mtimeMs: number }>(all: T[], owner = currentOwner()): T[] {
  const own = new Set(readReceivedPaths(owner));
  const legacy = readLegacy();
  if (!legacy || owner === 'anon' || legacy.owner !== owner) return all.filter((f) => own.has(f.fullPath));
  const noted = new Set(keysStartingWith(`${RECEIVED_PATHS_KEY}:`).flatMap(pathsOf));
  return all.filter((f) => own.has(f.fullPath) || (!noted.has(f.fullPath) && f.mtimeMs <= legacy.before));
}

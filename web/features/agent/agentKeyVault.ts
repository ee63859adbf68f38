// Whole agent-key texts on this phone: one credential-store entry per account, from key id to key text.
import { currentOwner, keyOf } from '../../shared/auth/accountKeys';
import { buildConfig } from '../../shared/lib/config';
import { readText, removeKey } from '../../shared/lib/storage';
import { membersOf, readEntry, serialised, splitLegacyEntry, writeEntry, type EntryMap } from '../shared/credentialEntry';

/** Base of the entries: each account's is the base, ":" and its owner (`keyOf`). */
export const AGENT_KEY_VAULT = 'zarnik.agentKeyVault.v1';
const DEFAULT_PREFIX = 'zkagent_';

export const agentKeyPrefix = (): string => buildConfig.agentKeyPrefix || DEFAULT_PREFIX;
export const isAgentKeyText = (text: unknown): text is string => typeof text === 'string' && text.startsWith(agentKeyPrefix());

export type AgentKeyVault = Record<string, string>;

const vaultKey = (owner: string) => keyOf(AGENT_KEY_VAULT, owner);

/** Entries an older version kept in local storage (under the owner's key since start), or null. */
function localEntries(entry: string): EntryMap | null {
  const text = readText(entry);
  if (text == null) return null;
  try {
    return membersOf(JSON.parse(text)) ?? new Map();
  } catch {
    return new Map();
  }
}

/** Owners whose local copy (an older version's) has been looked at in this run. */
const moved = new Set<string>();
let legacyMove: Promise<void> = Promise.resolve();

/** For tests: the next read looks at local storage again. */
export const resetVaultMigration = (): void => {
  moved.clear();
};

/**
 * Once at start: the vault an older version kept for the phone goes to `owner`, the account signed
 * in from that version; with nobody signed in it goes. Every read and write waits for it.
 */
export function adoptLegacyAgentKeyVault(owner: string): Promise<void> {
  legacyMove = splitLegacyEntry(AGENT_KEY_VAULT, (old) => new Map(owner === 'anon' ? [] : [[owner, old]]));
  return legacyMove;
}

/** Runs `step` on the owner's vault, after every earlier step on it and the start's move. */
const onVault = <T>(owner: string, step: (entry: string) => Promise<T>): Promise<T> =>
  serialised(vaultKey(owner), async () => {
    await legacyMove;
    return step(vaultKey(owner));
  });

/**
 * The vault as read, with what local storage still holds merged in. On the first read in a
 * run that finds local entries they are written to the credential store and, once it took
 * them, removed from local storage.
 */
async function readVault(owner: string): Promise<{ map: EntryMap; readable: boolean }> {
  const entry = vaultKey(owner);
  const got = await readEntry(entry);
  if (moved.has(owner)) return got;
  const local = localEntries(entry);
  if (!local) {
    moved.add(owner);
    return got;
  }
  let added = false;
  for (const [id, text] of local) {
    if (typeof text !== 'string' || got.map.has(id)) continue;
    got.map.set(id, text);
    added = true;
  }
  if (got.readable) {
    try {
      if (added) await writeEntry(entry, got.map);
      removeKey(entry);
      moved.add(owner);
    } catch {
      // the store refused: the local copy stays for a later read
    }
  }
  return got;
}

function texts(map: EntryMap): AgentKeyVault {
  return Object.fromEntries([...map].filter((e): e is [string, string] => typeof e[1] === 'string'));
}

/** The account's vault; an unreadable or missing entry reads as empty. */
export function readAgentKeyVault(owner = currentOwner()): Promise<AgentKeyVault> {
  return onVault(owner, async () => texts((await readVault(owner)).map));
}

/** Keeps a key text; a text without the service's prefix is not kept (answers false). */
export function rememberAgentKey(id: string, text: string, owner = currentOwner()): Promise<boolean> {
  if (!isAgentKeyText(text)) return Promise.resolve(false);
  return onVault(owner, async (entry) => {
    const { map, readable } = await readVault(owner);
    if (!readable) throw new Error('secure store read failed');
    map.set(id, text);
    await writeEntry(entry, map);
    return true;
  });
}

export function forgetAgentKey(id: string, owner = currentOwner()): Promise<void> {
  return onVault(owner, async (entry) => {
    const { map, readable } = await readVault(owner);
    if (readable && map.delete(id)) await writeEntry(entry, map);
  });
}

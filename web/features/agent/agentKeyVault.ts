// Whole agent-key texts on this phone: one credential-store entry from key id to key text.
import { buildConfig } from '../../shared/lib/config';
import { readText, removeKey } from '../../shared/lib/storage';
import { membersOf, readEntry, serialised, writeEntry, type EntryMap } from '../shared/credentialEntry';

export const AGENT_KEY_VAULT = 'zarnik.agentKeyVault.v1';
const DEFAULT_PREFIX = 'zkagent_';

export const agentKeyPrefix = (): string => buildConfig.agentKeyPrefix || DEFAULT_PREFIX;
export const isAgentKeyText = (text: unknown): text is string => typeof text === 'string' && text.startsWith(agentKeyPrefix());

export type AgentKeyVault = Record<string, string>;

/** Entries an older version kept in local storage, or null when there is none. */
function localEntries(): EntryMap | null {
  const text = readText(AGENT_KEY_VAULT);
  if (text == null) return null;
  try {
    return membersOf(JSON.parse(text)) ?? new Map();
  } catch {
    return new Map();
  }
}

let moved = false;

/** For tests: the next read looks at local storage again. */
export const resetVaultMigration = (): void => {
  moved = false;
};

/**
 * The vault as read, with what local storage still holds merged in. On the first read in a
 * run that finds local entries they are written to the credential store and, once it took
 * them, removed from local storage.
 */
async function readVault(): Promise<{ map: EntryMap; readable: boolean }> {
  const got = await readEntry(AGENT_KEY_VAULT);
  if (moved) return got;
  const local = localEntries();
  if (!local) {
    moved = true;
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
      if (added) await writeEntry(AGENT_KEY_VAULT, got.map);
      removeKey(AGENT_KEY_VAULT);
      moved = true;
    } catch {
      // the store refused: the local copy stays for a later read
    }
  }
  return got;
}

function texts(map: EntryMap): AgentKeyVault {
  return Object.fromEntries([...map].filter((e): e is [string, string] => typeof e[1] === 'string'));
}

/** The vault; an unreadable or missing entry reads as empty. */
export function readAgentKeyVault(): Promise<AgentKeyVault> {
  return serialised(AGENT_KEY_VAULT, async () => texts((await readVault()).map));
}

/** Keeps a key text; a text without the service's prefix is not kept (answers false). */
export function rememberAgentKey(id: string, text: string): Promise<boolean> {
  if (!isAgentKeyText(text)) return Promise.resolve(false);
  return serialised(AGENT_KEY_VAULT, async () => {
    const { map, readable } = await readVault();
    if (!readable) throw new Error('secure store read failed');
    map.set(id, text);
    await writeEntry(AGENT_KEY_VAULT, map);
    return true;
  });
}

export function forgetAgentKey(id: string): Promise<void> {
  return serialised(AGENT_KEY_VAULT, async () => {
    const { map, readable } = await readVault();
    if (readable && map.delete(id)) await writeEntry(AGENT_KEY_VAULT, map);
  });
}

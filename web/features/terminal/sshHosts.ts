// Saved SSH hosts: the records in local storage, their passwords and keys in the credential store,
// each account's under its own key: another account on the phone sees none of them.
import { currentOwner, keyOf } from '../../shared/auth/accountKeys';
import { keysStartingWith, readJson, readText, removeKey, writeJson } from '../../shared/lib/storage';
import { membersOf, readEntry, serialised, splitLegacyEntry, storeFailure, writeEntry, type EntryMap, type EntryRead } from '../shared/credentialEntry';

/** Bases of the keys: each account's entry is the base, ":" and its owner (`keyOf`). */
export const SSH_CONFIGS_KEY = 'ssh:configs';
export const SSH_SECRETS_ENTRY = 'ssh:secrets';
export const SSH_DEFAULT_PORT = 22;
/** Upper bound of the saved list, counted as the list shows it. */
export const MAX_SSH_HOSTS = 100;

export type SshAuthType = 'password' | 'key';

export interface SshHostConfig {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  authType: SshAuthType;
  password?: string;
  privateKey?: string;
  hostFingerprint?: string;
  createdAt: number;
  updatedAt: number;
}

/** What the connect form hands over: not yet normalised or checked. */
export interface SshHostCandidate {
  name?: string;
  host: string;
  port?: number | string | null;
  username: string;
  authType: string;
  password?: string;
  privateKey?: string;
  hostFingerprint?: string;
}

type Secret = { password?: string; privateKey?: string };
type RawRecord = Record<string, unknown>;

export const SSH_TOO_MANY_HOSTS = `最多保存 ${MAX_SSH_HOSTS} 个连接，请先删除不用的连接`;
export const SSH_SECRET_NOT_SAVED = '密码/私钥未能存入凭据库，连接未保存: ';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
// Secrets are kept exactly as typed: a password of blanks is a password, and an OpenSSH key ends
// with its line feed. Only a key needs something besides white space.
const isPassword = (v: unknown): v is string => typeof v === 'string' && v !== '';
const isPrivateKey = nonBlank;

function portOf(v: unknown): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : null;
}

/** The first failing rule's message, or null when the candidate may be saved. */
export function validateSshHost(c: SshHostCandidate): string | null {
  if (!nonBlank(c.host)) return '主机地址不能为空';
  if (c.port === undefined || c.port === null) return '端口不能为空';
  const port = typeof c.port === 'number' ? c.port : Number(c.port);
  if (!Number.isInteger(port) || port < 1 || port > 65535) return '端口必须是 1-65535 的整数';
  if (!nonBlank(c.username)) return '用户名不能为空';
  if (c.authType !== 'password' && c.authType !== 'key') return '认证方式必须是 password 或 key';
  if (c.authType === 'password' && !isPassword(c.password)) return '密码不能为空';
  if (c.authType === 'key' && !isPrivateKey(c.privateKey)) return '私钥不能为空';
  return null;
}

/** Owners whose local copy of secrets (an older version's) has been looked at in this run. */
const localSecretsMoved = new Set<string>();
let legacyMove: Promise<void> = Promise.resolve();

/** For tests: the next read looks at local storage again. */
export const resetSecretsMigration = (): void => {
  localSecretsMoved.clear();
};

const configsKey = (owner: string) => keyOf(SSH_CONFIGS_KEY, owner);
const secretsKey = (owner: string) => keyOf(SSH_SECRETS_ENTRY, owner);

/**
 * Once at start, after the saved hosts an older version kept for the phone went to the account
 * signed in then: its secrets entry follows them, each secret to the account whose saved host names
 * it; a secret no saved host names goes. Every read and write waits for it.
 */
export function adoptLegacySshSecrets(): Promise<void> {
  legacyMove = splitLegacyEntry(SSH_SECRETS_ENTRY, (old) => {
    const parts = new Map<string, EntryMap>();
    for (const key of keysStartingWith(`${SSH_CONFIGS_KEY}:`)) {
      const owner = key.slice(SSH_CONFIGS_KEY.length + 1);
      const part: EntryMap = new Map();
      for (const r of readRaw(owner)) if (typeof r.id === 'string' && old.has(r.id)) part.set(r.id, old.get(r.id));
      if (part.size) parts.set(owner, part);
    }
    return parts;
  });
  return legacyMove;
}

/** Runs `step` on the owner's secrets entry, after every earlier step on it and the start's move. */
const onSecrets = <T>(owner: string, step: () => Promise<T>): Promise<T> =>
  serialised(secretsKey(owner), async () => {
    await legacyMove;
    return step();
  });

/**
 * The owner's secrets entry, with what an older version kept under the same key in local storage
 * (under the owner's key since start) merged in where the entry has nothing for that id. On the
 * first read that finds such a copy it is written to the credential store and, once the store took
 * it, removed from local storage.
 */
async function readSecrets(owner: string): Promise<EntryRead> {
  const entry = secretsKey(owner);
  const got = await readEntry(entry);
  if (localSecretsMoved.has(owner)) return got;
  const text = readText(entry);
  if (text == null) {
    localSecretsMoved.add(owner);
    return got;
  }
  let local: EntryMap = new Map();
  try {
    local = membersOf(JSON.parse(text)) ?? local;
  } catch {
    // nothing usable in it
  }
  let added = false;
  for (const [id, v] of local) {
    const s = secretOf(v);
    if (got.map.has(id) || (s.password === undefined && s.privateKey === undefined)) continue;
    got.map.set(id, v);
    added = true;
  }
  if (got.readable) {
    try {
      if (added) await writeEntry(entry, got.map);
      removeKey(entry);
      localSecretsMoved.add(owner);
    } catch {
      // the store refused: the local copy stays for a later read
    }
  }
  return got;
}

function readRaw(owner: string): RawRecord[] {
  const v = readJson(configsKey(owner));
  return Array.isArray(v) ? v.filter((r): r is RawRecord => !!r && typeof r === 'object' && !Array.isArray(r)) : [];
}

function withoutSecrets(r: RawRecord): RawRecord {
  const { password: _p, privateKey: _k, ...rest } = r;
  return rest;
}

function secretOf(v: unknown): Secret {
  if (!v || typeof v !== 'object') return {};
  const s = v as Record<string, unknown>;
  return { password: typeof s.password === 'string' ? s.password : undefined, privateKey: typeof s.privateKey === 'string' ? s.privateKey : undefined };
}

function legacySecret(r: RawRecord): Secret | null {
  const s: Secret = {};
  if (isPassword(r.password)) s.password = r.password;
  if (isPrivateKey(r.privateKey)) s.privateKey = r.privateKey;
  return s.password !== undefined || s.privateKey !== undefined ? s : null;
}

/** A stored record as the page uses it, or null when one of the keeping rules fails. */
function normalised(r: RawRecord, secrets: EntryMap, now: number): SshHostConfig | null {
  if (typeof r.id !== 'string') return null;
  if (r.authType !== 'password' && r.authType !== 'key') return null;
  const host = str(r.host).trim();
  const username = str(r.username).trim();
  const name = str(r.name).trim();
  const port = portOf(r.port);
  if (!host || !username || !name || port === null) return null;
  const secret = secretOf(secrets.get(r.id));
  const createdAt = typeof r.createdAt === 'number' && Number.isFinite(r.createdAt) ? r.createdAt : now;
  const updatedAt = typeof r.updatedAt === 'number' && Number.isFinite(r.updatedAt) ? r.updatedAt : createdAt;
  const out: SshHostConfig = { id: r.id, name, host, port, username, authType: r.authType, createdAt, updatedAt };
  if (r.authType === 'password') {
    if (!isPassword(secret.password)) return null;
    out.password = secret.password;
  } else {
    if (!isPrivateKey(secret.privateKey)) return null;
    out.privateKey = secret.privateKey;
  }
  const fp = str(r.hostFingerprint).trim();
  if (fp) out.hostFingerprint = fp;
  return out;
}

/**
 * The account's saved hosts, newest first. Secrets an older version left in its records are moved
 * into the credential store; the local copies go only once the store has taken them.
 */
export function loadSshHosts(now = Date.now(), owner = currentOwner()): Promise<SshHostConfig[]> {
  return onSecrets(owner, async () => {
    const raw = readRaw(owner);
    const { map: secrets, readable } = await readSecrets(owner);
    const legacy = raw.filter((r) => typeof r.id === 'string' && legacySecret(r));
    let added = false;
    for (const r of legacy) {
      const id = r.id as string;
      const current = secretOf(secrets.get(id));
      if (current.password !== undefined || current.privateKey !== undefined) continue;
      secrets.set(id, legacySecret(r));
      added = true;
    }
    if (legacy.length && readable) {
      try {
        if (added) await writeEntry(secretsKey(owner), (dropOrphans(secrets, raw), secrets));
        writeJson(configsKey(owner), raw.map((r) => (legacy.includes(r) ? withoutSecrets(r) : r)));
      } catch {
        // the store refused: the local copies stay until a later load moves them
      }
    }
    return raw
      .map((r) => normalised(r, secrets, now))
      .filter((h): h is SshHostConfig => h !== null)
      .sort((a, b) => b.updatedAt - a.updatedAt);
  });
}

/**
 * Drops the secrets no stored record names (left by a delete while the entry could not be read, or
 * by a list that could not be written); answers whether any went. Run before each write of the entry.
 */
function dropOrphans(secrets: EntryMap, raw: RawRecord[]): boolean {
  const ids = new Set(raw.map((r) => r.id).filter((id): id is string => typeof id === 'string'));
  let dropped = false;
  for (const id of [...secrets.keys()]) {
    if (!ids.has(id)) dropped = secrets.delete(id) || dropped;
  }
  return dropped;
}

function newId(now: number): string {
  return `${now}${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

/**
 * Saves a new host at the head of the list and answers the saved record. The secret goes to
 * the credential store first; when the store cannot take it, nothing is saved and this fails.
 */
export function addSshHost(c: SshHostCandidate, now = Date.now(), owner = currentOwner()): Promise<SshHostConfig> {
  const invalid = validateSshHost(c);
  if (invalid) return Promise.reject(new Error(invalid));
  const authType: SshAuthType = c.authType === 'key' ? 'key' : 'password';
  const host = str(c.host).trim();
  const port = typeof c.port === 'number' ? c.port : Number(c.port ?? SSH_DEFAULT_PORT);
  const record: SshHostConfig = {
    id: newId(now),
    name: str(c.name).trim() || `${host}:${port}`,
    host,
    port,
    username: str(c.username).trim(),
    authType,
    createdAt: now,
    updatedAt: now,
  };
  const secret: Secret = authType === 'password' ? { password: str(c.password) } : { privateKey: str(c.privateKey) };
  const fp = str(c.hostFingerprint).trim();
  if (fp) record.hostFingerprint = fp;
  return onSecrets(owner, async () => {
    const raw = readRaw(owner);
    const { map, readable } = await readSecrets(owner);
    if (!readable) throw new Error(SSH_SECRET_NOT_SAVED + 'secure store read failed');
    // Only the hosts the list shows count: a record it leaves out cannot be deleted there.
    const shown = raw.filter((r) => normalised(r, map, now) !== null).length;
    if (shown >= MAX_SSH_HOSTS) throw new Error(SSH_TOO_MANY_HOSTS);
    dropOrphans(map, raw);
    map.set(record.id, secret);
    try {
      await writeEntry(secretsKey(owner), map);
    } catch (e) {
      throw new Error(SSH_SECRET_NOT_SAVED + storeFailure(e));
    }
    writeJson(configsKey(owner), [record, ...raw]);
    return { ...record, ...secret };
  });
}

/** Removes a host and its secret; false (and nothing written) when no record has the id. */
export function deleteSshHost(id: string, owner = currentOwner()): Promise<boolean> {
  return onSecrets(owner, async () => {
    const raw = readRaw(owner);
    if (!raw.some((r) => r.id === id)) return false;
    writeJson(
      configsKey(owner),
      raw.filter((r) => r.id !== id),
    );
    const { map, readable } = await readSecrets(owner);
    // Unreadable now: the secret stays behind until a write of the entry finds it without a record.
    if (readable && dropOrphans(map, raw.filter((r) => r.id !== id))) await writeEntry(secretsKey(owner), map).catch(() => {});
    return true;
  });
}

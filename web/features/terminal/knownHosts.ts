// Host fingerprints learned on first use, in local storage: each account's under
// `ssh:known-hosts` and its owner (`ownKey`), as it trusts its own hosts.
import { ownKey } from '../../shared/auth/accountKeys';
import { readJson, writeJson } from '../../shared/lib/storage';

export const KNOWN_HOSTS_KEY = 'ssh:known-hosts';
/**
 * Upper bound of remembered hosts. A full store learns no more: dropping a pin to make room
 * would trust that host on first use again.
 */
export const MAX_KNOWN_HOSTS = 256;

const FINGERPRINT_PATTERN = /主机指纹\s+(SHA256:[A-Za-z0-9+/=_-]+)/i;

export const knownHostKey = (host: string, port: number): string => `${host.trim().toLowerCase()}:${port}`;

function readAll(): Map<string, string> {
  const v = readJson(ownKey(KNOWN_HOSTS_KEY));
  const out = new Map<string, string>();
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const [k, fp] of Object.entries(v as Record<string, unknown>)) if (typeof fp === 'string' && fp) out.set(k, fp);
  return out;
}

export function lookupKnownHost(host: string, port: number): string | undefined {
  return readAll().get(knownHostKey(host, port));
}

/** Stores the fingerprint; false, and nothing written, when the store is full without this host. */
export function rememberKnownHost(host: string, port: number, fingerprint: string): boolean {
  const all = readAll();
  const key = knownHostKey(host, port);
  if (!all.has(key) && all.size >= MAX_KNOWN_HOSTS) return false;
  all.set(key, fingerprint);
  writeJson(ownKey(KNOWN_HOSTS_KEY), Object.fromEntries(all));
  return true;
}

/** The first fingerprint announced in `text`, or undefined. */
export function parseHostFingerprint(text: string): string | undefined {
  return FINGERPRINT_PATTERN.exec(text)?.[1];
}

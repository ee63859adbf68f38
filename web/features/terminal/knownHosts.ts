// Host fingerprints learned on first use, in local storage under `ssh:known-hosts`.
import { readJson, writeJson } from '../../app/lib/storage';

export const KNOWN_HOSTS_KEY = 'ssh:known-hosts';
/** Upper bound of remembered hosts; the oldest entry goes first. */
export const MAX_KNOWN_HOSTS = 256;

const FINGERPRINT_PATTERN = /主机指纹\s+(SHA256:[A-Za-z0-9+/=_-]+)/i;

export const knownHostKey = (host: string, port: number): string => `${host.trim().toLowerCase()}:${port}`;

function readAll(): Map<string, string> {
  const v = readJson(KNOWN_HOSTS_KEY);
  const out = new Map<string, string>();
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const [k, fp] of Object.entries(v as Record<string, unknown>)) if (typeof fp === 'string' && fp) out.set(k, fp);
  return out;
}

export function lookupKnownHost(host: string, port: number): string | undefined {
  return readAll().get(knownHostKey(host, port));
}

export function rememberKnownHost(host: string, port: number, fingerprint: string): void {
  const all = readAll();
  const key = knownHostKey(host, port);
  all.delete(key);
  all.set(key, fingerprint);
  while (all.size > MAX_KNOWN_HOSTS) all.delete(all.keys().next().value as string);
  writeJson(KNOWN_HOSTS_KEY, Object.fromEntries(all));
}

/** The first fingerprint announced in `text`, or undefined. */
export function parseHostFingerprint(text: string): string | undefined {
  return FINGERPRINT_PATTERN.exec(text)?.[1];
}

// This phone's hardware fingerprint: kept in a file of the data folder and in local storage.
import { hasInvokeBridge } from '../platform/bridge';
import { makeDir, readTextFile, writeTextFile } from '../platform/plugins';
import { readText, writeText } from '../lib/storage';

export const FP_KEY = 'local:hwFingerprint';
export const FP_DIR = 'Telvane';
export const FP_FILE = 'Telvane/device-fp.txt';
export const PENDING_FP = 'm-pending';
const MIN_LEN = 8;

function storedLocal(): string | null {
  const v = readText(FP_KEY)?.trim() ?? '';
  return v.length >= MIN_LEN ? v : null;
}

/** The stored fingerprint: the file inside the shell (local storage only when the read fails). */
export async function readStoredFingerprint(): Promise<string | null> {
  if (!hasInvokeBridge()) return storedLocal();
  let content: unknown;
  try {
    content = await readTextFile(FP_FILE);
  } catch {
    return storedLocal();
  }
  const v = typeof content === 'string' ? content.trim() : '';
  return v.length >= MIN_LEN ? v : null;
}

export async function keepFingerprint(fp: string): Promise<void> {
  const v = fp.trim();
  if (!v) return;
  writeText(FP_KEY, v);
  if (!hasInvokeBridge()) return;
  try {
    await makeDir(FP_DIR);
    await writeTextFile(FP_FILE, v);
  } catch {
    // the local-storage copy remains
  }
}

function randomId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    // not a secure context
  }
  let s = '';
  while (s.length < 16) s += Math.random().toString(36).slice(2);
  return s.slice(0, 16);
}

// Two independent 32-bit FNV-1a hashes, each written as 8 base-36 digits.
function fnv1a(text: string, seed: number): number {
  let h = seed >>> 0;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

/** "m-" and 16 letters and digits derived from the gathered values and a random id. */
export function deriveFingerprint(parts: string[]): string {
  const cleaned = parts.join('|').replace(/[^A-Za-z0-9]/g, '').padEnd(MIN_LEN, '0');
  const a = fnv1a(cleaned, 0x811c9dc5).toString(36).padStart(7, '0').slice(-7);
  const b = fnv1a(cleaned.split('').reverse().join(''), 0x9e3779b9).toString(36).padStart(7, '0').slice(-7);
  const tail = cleaned.slice(-2).toLowerCase();
  return `m-${a}${b}${tail}`;
}

export function makeFingerprint(): string {
  const screenSize = typeof screen === 'undefined' ? '0x0' : `${screen.width}x${screen.height}`;
  let tz = '';
  try {
    tz = Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    // no time zone data
  }
  return deriveFingerprint([navigator.userAgent, screenSize, navigator.language, tz, randomId()]);
}

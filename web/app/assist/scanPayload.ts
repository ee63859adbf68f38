// What a scanned or typed code names: a device (short id), a pair code, or both.
import { parseShortId } from '../devices/shortId';

export interface ScanPayload {
  shortId: string | null;
  pairCode: string | null;
}

const SHORT_KEYS = ['d', 'id', 'shortId'] as const;
const PAIR_KEYS = ['p', 'code', 'pair'] as const;
const PLACEHOLDER_BASE = 'https://scan.invalid/';

const clean = (v: unknown): string | null => (typeof v === 'string' ? parseShortId(v) : null);
const found = (p: ScanPayload): boolean => p.shortId !== null || p.pairCode !== null;

function firstParam(params: URLSearchParams, keys: readonly string[]): string | null {
  for (const k of keys) {
    const v = params.get(k);
    if (v !== null) return v;
  }
  return null;
}

function fromUrl(text: string): ScanPayload | null {
  let url: URL;
  try {
    url = /^dravik:/i.test(text) ? new URL(text.slice('dravik:'.length).replace(/^\/+/, ''), PLACEHOLDER_BASE) : new URL(text);
  } catch {
    return null;
  }
  const query = url.searchParams;
  const fragment = new URLSearchParams(url.hash.replace(/^#/, ''));
  // Fragment values win over query values.
  const pick = (keys: readonly string[]) => clean(firstParam(fragment, keys) ?? firstParam(query, keys));
  const p = { shortId: pick(SHORT_KEYS), pairCode: pick(PAIR_KEYS) };
  return found(p) ? p : null;
}

function fromJson(text: string): ScanPayload | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  const firstText = (...keys: string[]) => keys.map((k) => o[k]).find((x) => typeof x === 'string');
  const p = { shortId: clean(firstText('d', 'shortId')), pairCode: clean(firstText('p', 'code')) };
  return found(p) ? p : null;
}

/** What the manual field keeps: a link or a JSON payload as typed (its keys are case-sensitive), a code in capitals. */
export function manualFieldText(typed: string): string {
  const lead = typed.trimStart();
  return /^(https?:|dravik:)/i.test(lead) || lead.startsWith('{') ? typed : typed.toUpperCase();
}

/** The payload of a scanned or typed text, or null when it names nothing. */
export function parseScanPayload(raw: string | null | undefined): ScanPayload | null {
  const text = (raw ?? '').trim();
  if (!text) return null;
  if (/^(https?:\/\/|dravik:)/i.test(text)) {
    const p = fromUrl(text);
    if (p) return p;
  }
  if (text.startsWith('{')) {
    const p = fromJson(text);
    if (p) return p;
  }
  const bare = parseShortId(text);
  return bare ? { shortId: bare, pairCode: bare } : null;
}

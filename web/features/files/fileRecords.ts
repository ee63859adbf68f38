// Reading FILE records from the peer: types, big-endian ids as exact decimal text, the meta JSON.
import { cutUtf8 } from './fileNames';

export { isResumeRecord, REC_RESUME } from '../../shared/files/recordKind';
export const REC_META = 1;
export const REC_CHUNK = 2;
export const REC_DONE = 3;

const U64_MAX = (1n << 64n) - 1n;

/**
 * A transfer id as the native side reads it ("+12" and "012" are 12): its plain decimal form, so
 * that ids compare as numbers; text that is no id stays as it came, for the native side to refuse.
 */
export function canonicalId(text: string): string {
  if (!/^\+?\d+$/.test(text)) return text;
  const v = BigInt(text);
  return v <= U64_MAX ? v.toString() : text;
}

/** Unsigned 64-bit big-endian at `offset`, as decimal text. */
export function readU64Decimal(bytes: Uint8Array, offset: number): string {
  const v = new DataView(bytes.buffer, bytes.byteOffset + offset, 8);
  return ((BigInt(v.getUint32(0)) << 32n) | BigInt(v.getUint32(4))).toString();
}

export function readU32(bytes: Uint8Array, offset: number): number {
  return new DataView(bytes.buffer, bytes.byteOffset + offset, 4).getUint32(0);
}

/**
 * JSON.parse that keeps integers too long for a double exact: every integer token of
 * 16 or more digits is read as its text.
 */
export function parseJsonKeepingBigInts(text: string): unknown {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j + 1;
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      let j = i + 1;
      while (j < text.length && /[0-9.eE+-]/.test(text[j])) j++;
      const tok = text.slice(i, j);
      out += /^-?\d{16,}$/.test(tok) ? `"${tok}"` : tok;
      i = j;
    } else {
      out += c;
      i++;
    }
  }
  return JSON.parse(out);
}

export const CHUNK_SIZE = 32 * 1024;
/** A meta record's JSON beyond this is no meta a peer writes (names end at 4,096 bytes). */
export const MAX_META_BYTES = 64 * 1024;

export interface MetaRecord {
  id: string;
  /** Cut to 255 bytes of UTF-8. */
  name: string;
  size: number;
  /** The size exactly as announced; absent when the meta gives none. */
  sizeExact?: bigint;
  sizeGiven: boolean;
  /** The announced size as text, for messages. */
  sizeText: string;
  totalChunks: number;
}

const num = (v: unknown): number | null => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && /^\d+$/.test(v) ? Number(v) : NaN;
  return Number.isFinite(n) ? n : null;
};

const exact = (v: unknown): bigint | undefined => {
  if (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0) return BigInt(v);
  if (typeof v === 'string' && /^\d+$/.test(v)) return BigInt(v);
  return undefined;
};

/** The meta record's JSON body; throws on bad JSON, a missing id or an oversized record. */
export function parseMetaBody(body: Uint8Array): MetaRecord {
  if (body.length > MAX_META_BYTES) throw new Error(`meta record of ${body.length} bytes`);
  const v = parseJsonKeepingBigInts(new TextDecoder('utf-8', { fatal: true }).decode(body)) as Record<string, unknown>;
  if (!v || typeof v !== 'object') throw new Error('meta is not an object');
  const rawId = v.id;
  let id: string;
  if (typeof rawId === 'string') id = canonicalId(rawId);
  else if (typeof rawId === 'number' && Number.isSafeInteger(rawId)) id = String(rawId);
  else throw new Error('meta without id');
  const sizeGiven = v.size !== undefined && v.size !== null;
  const sizeExact = exact(v.size);
  return {
    id,
    name: typeof v.name === 'string' ? cutUtf8(v.name) : '',
    size: num(v.size) ?? 0,
    sizeExact,
    sizeGiven,
    sizeText: String(v.size).slice(0, 40),
    totalChunks: num(v.total_chunks) ?? num(v.totalChunks) ?? 0,
  };
}

/**
 * Why a meta's size cannot be what its chunk count carries (more than count × the chunk size,
 * or more chunks than the size needs; 0 chunks only for 0 bytes); null when it fits or no size
 * is given.
 */
export function metaSizeProblem(m: MetaRecord): string | null {
  if (!m.sizeGiven) return null;
  const size = m.sizeExact;
  const total = Number.isSafeInteger(m.totalChunks) && m.totalChunks >= 0 ? BigInt(m.totalChunks) : undefined;
  const chunk = BigInt(CHUNK_SIZE);
  const needed = size === undefined ? undefined : size === 0n ? 1n : (size + chunk - 1n) / chunk;
  const fits = size !== undefined && total !== undefined && needed !== undefined && size <= total * chunk && total <= needed;
  return fits ? null : `record build: size ${m.sizeText} does not fit ${m.totalChunks} chunks`;
}

// Plaintext records carried inside tagged frames.

/** VIDE/VID2: key-frame flag byte, then one JPEG file or one H.264 access unit. */
export function videoPlaintext(picture: Uint8Array, key: boolean): Buffer {
  const out = Buffer.allocUnsafe(picture.length + 1);
  out[0] = key ? 1 : 0;
  out.set(picture, 1);
  return out;
}

export interface CursorRecord {
  visible: boolean;
  x: number;
  y: number;
  hotX?: number;
  hotY?: number;
  width?: number;
  height?: number;
  shapeKind?: number;
  /** width × height pixels, 4 bytes each: blue, green, red, alpha. */
  bitmap?: Uint8Array;
}

/** CURS record, little-endian: version 1, flags, x, y, hotX, hotY, width, height, shape[, len, bitmap]. */
export function cursorRecord(c: CursorRecord): Buffer {
  const withBitmap = c.bitmap !== undefined;
  const out = Buffer.alloc(19 + (withBitmap ? 4 + c.bitmap!.length : 0));
  out[0] = 1;
  out[1] = (c.visible ? 1 : 0) | (withBitmap ? 2 : 0);
  out.writeInt32LE(Math.trunc(c.x), 2);
  out.writeInt32LE(Math.trunc(c.y), 6);
  out.writeUInt16LE(c.hotX ?? 0, 10);
  out.writeUInt16LE(c.hotY ?? 0, 12);
  out.writeUInt16LE(c.width ?? 0, 14);
  out.writeUInt16LE(c.height ?? 0, 16);
  out[18] = c.shapeKind ?? 0;
  if (withBitmap) {
    out.writeUInt32LE(c.bitmap!.length, 19);
    out.set(c.bitmap!, 23);
  }
  return out;
}

/** A size × size arrow: white with a black outline, hot spot at (0, 0). */
export function arrowBitmap(size = 16): Buffer {
  const px = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x <= y && x < size; x++) {
      const edge = x === 0 || x === y || y === size - 1;
      const o = (y * size + x) * 4;
      const v = edge ? 0 : 255;
      px[o] = v;
      px[o + 1] = v;
      px[o + 2] = v;
      px[o + 3] = 255;
    }
  }
  return px;
}

/** CHAT plaintext: {"text":…,"ts":…}, compact. */
export function chatPlaintext(text: string, ts: number): Buffer {
  return Buffer.from(JSON.stringify({ text, ts }), 'utf8');
}

export function clipTextRecord(text: string): Buffer {
  return Buffer.concat([Buffer.from([1]), Buffer.from(text, 'utf8')]);
}

export function clipImageRecord(format: string, image: Uint8Array): Buffer {
  const fmt = Buffer.alloc(4, 0x20);
  fmt.write(format.slice(0, 4), 'latin1');
  return Buffer.concat([Buffer.from([2]), fmt, image]);
}

export type ParsedPlaintext =
  | { kind: 'json'; value: unknown }
  | { kind: 'clip-text'; text: string }
  | { kind: 'clip-image'; format: string; bytes: number }
  | { kind: 'audio'; bytes: number }
  | { kind: 'bytes'; bytes: number }
  | { kind: 'invalid'; error: string };

function parseJson(p: Buffer): ParsedPlaintext {
  try {
    return { kind: 'json', value: JSON.parse(p.toString('utf8')) };
  } catch (e) {
    return { kind: 'invalid', error: `bad JSON: ${(e as Error).message}` };
  }
}

/** Keys of the SSH connect payload that never reach a record or a log. */
export const SECRET_KEYS = ['password', 'private_key'];

function redactSecrets(r: ParsedPlaintext): ParsedPlaintext {
  if (r.kind !== 'json' || typeof r.value !== 'object' || r.value === null) return r;
  const v: Record<string, unknown> = { ...(r.value as Record<string, unknown>) };
  for (const k of SECRET_KEYS) if (typeof v[k] === 'string') v[k] = `<redacted ${(v[k] as string).length} chars>`;
  return { kind: 'json', value: v };
}

/** A signalling payload as the record keeps it: a credential envelope only by its size. */
export function redactSignalPayload(kind: string, payload: unknown): unknown {
  if (kind !== 'credential-assist' || !payload || typeof payload !== 'object') return payload;
  const p = { ...(payload as Record<string, unknown>) };
  for (const k of ['envelopeB64', 'envelope_b64']) if (typeof p[k] === 'string') p[k] = `<redacted ${(p[k] as string).length} chars>`;
  return p;
}

/** Tags whose raw plaintext is not kept, because it may carry credentials. */
export function plaintextIsSecret(tag: string): boolean {
  return tag === 'SSHC';
}

/** What the agent makes of a plaintext it opened, for the record. */
export function parsePlaintext(tag: string, p: Buffer): ParsedPlaintext {
  switch (tag) {
    case 'SSHC':
      return redactSecrets(parseJson(p));
    case 'INPT':
    case 'CHAT':
    case 'SSHD':
    case 'SSHE':
      return parseJson(p);
    case 'CLIP':
      if (p.length === 0) return { kind: 'invalid', error: 'empty clipboard record' };
      if (p[0] === 1) return { kind: 'clip-text', text: p.subarray(1).toString('utf8') };
      if (p[0] === 2 && p.length >= 5) return { kind: 'clip-image', format: p.subarray(1, 5).toString('latin1').trimEnd(), bytes: p.length - 5 };
      return { kind: 'clip-text', text: p.toString('utf8') };
    case 'AUD2':
    case 'AUDO':
      return { kind: 'audio', bytes: p.length };
    default:
      return { kind: 'bytes', bytes: p.length };
  }
}

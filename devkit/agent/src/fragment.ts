// Data-channel pieces: messages over 61,440 bytes travel as pieces behind a 12-byte header
// "TVFC" | id u32 | index u16 | count u16 (big-endian).

export const MAGIC = Buffer.from('TVFC', 'latin1');
export const HEADER_LEN = 12;
export const PIECE_SIZE = 61_440;
export const MAX_PIECES = 0xffff;

export function split(message: Uint8Array, id: number): Buffer[] {
  const count = Math.ceil(message.byteLength / PIECE_SIZE);
  if (count > MAX_PIECES) throw new Error(`message of ${message.byteLength} bytes needs more than ${MAX_PIECES} pieces`);
  const msg = Buffer.from(message.buffer, message.byteOffset, message.byteLength);
  if (msg.length <= PIECE_SIZE) return [Buffer.from(msg)];
  const pieces: Buffer[] = [];
  for (let i = 0; i < count; i++) {
    const body = msg.subarray(i * PIECE_SIZE, Math.min((i + 1) * PIECE_SIZE, msg.length));
    const p = Buffer.allocUnsafe(HEADER_LEN + body.length);
    MAGIC.copy(p, 0);
    p.writeUInt32BE(id >>> 0, 4);
    p.writeUInt16BE(i, 8);
    p.writeUInt16BE(count, 10);
    body.copy(p, HEADER_LEN);
    pieces.push(p);
  }
  return pieces;
}

interface Partial {
  count: number;
  pieces: Map<number, Buffer>;
  bytes: number;
  lastAt: number;
}

export interface ReassemblerLimits {
  /** Partial messages older than this are forgotten (ms). */
  maxAgeMs: number;
  /** At most this many partial messages are kept; the oldest go first. */
  maxPartials: number;
}

/** Numbers outgoing messages of one channel and joins incoming pieces. */
export class FragmentReassembler {
  private nextId = 1;
  private partials = new Map<number, Partial>();
  dropped = 0;

  constructor(private limits: ReassemblerLimits = { maxAgeMs: 10_000, maxPartials: 64 }, private now = () => Date.now()) {}

  nextSendId(): number {
    const id = this.nextId;
    this.nextId = (this.nextId + 1) >>> 0;
    return id;
  }

  /** A whole message, or null while pieces are missing (or the piece was malformed). */
  ingest(data: Uint8Array): Buffer | null {
    const buf = Buffer.from(data.buffer, data.byteOffset, data.byteLength);
    if (buf.length < HEADER_LEN || !buf.subarray(0, 4).equals(MAGIC)) return Buffer.from(buf);
    const id = buf.readUInt32BE(4);
    const index = buf.readUInt16BE(8);
    const count = buf.readUInt16BE(10);
    if (count === 0 || index >= count) {
      this.dropped++;
      return null;
    }
    const t = this.now();
    this.expire(t);
    let p = this.partials.get(id);
    if (!p || p.count !== count) {
      if (p) this.dropped++;
      p = { count, pieces: new Map(), bytes: 0, lastAt: t };
      this.partials.delete(id);
      this.partials.set(id, p);
      this.bound();
    }
    const body = Buffer.from(buf.subarray(HEADER_LEN));
    p.bytes += body.length - (p.pieces.get(index)?.length ?? 0);
    p.pieces.set(index, body);
    p.lastAt = t;
    if (p.pieces.size !== p.count) return null;
    this.partials.delete(id);
    const out = Buffer.allocUnsafe(p.bytes);
    let off = 0;
    for (let i = 0; i < p.count; i++) {
      const piece = p.pieces.get(i)!;
      piece.copy(out, off);
      off += piece.length;
    }
    return out;
  }

  get pendingCount(): number {
    return this.partials.size;
  }

  private expire(t: number): void {
    for (const [id, p] of this.partials) {
      if (t - p.lastAt > this.limits.maxAgeMs) {
        this.partials.delete(id);
        this.dropped++;
      }
    }
  }

  private bound(): void {
    while (this.partials.size > this.limits.maxPartials) {
      const oldest = this.partials.keys().next().value as number;
      this.partials.delete(oldest);
      this.dropped++;
    }
  }
}

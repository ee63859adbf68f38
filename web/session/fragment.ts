// Data-channel pieces: a message over 61,440 bytes travels as pieces behind a 12-byte header
// "TVFC" | id u32 | index u16 | count u16 (big-endian). The reassembler joins them again and keeps
// its partial messages bounded, so lost pieces or a hostile peer cannot grow memory without limit.

export const FRAGMENT_MAGIC = Uint8Array.of(0x54, 0x56, 0x46, 0x43); // "TVFC"
export const FRAGMENT_HEADER_LEN = 12;
export const FRAGMENT_PIECE_SIZE = 61_440;
export const FRAGMENT_MAX_PIECES = 0xffff;

export interface ReassemblerLimits {
  /** Partial messages kept at most; the oldest goes first. */
  maxPartials: number;
  /** Bytes held in partial messages at most; the oldest go first, a message larger alone is dropped. */
  maxBytes: number;
  /** Partial messages untouched for longer than this are forgotten (ms); 0 keeps them. */
  maxAgeMs: number;
  /** Partial messages more than this many ids behind the newest id are forgotten; 0 keeps them. */
  maxIdLag: number;
}

/** "ctrl" is ordered and reliable: partial messages complete unless the peer misbehaves. */
export const CTRL_LIMITS: Readonly<ReassemblerLimits> = Object.freeze({
  maxPartials: 16,
  maxBytes: 64 * 1024 * 1024,
  maxAgeMs: 0,
  maxIdLag: 0,
});

/** "media" loses pieces: a picture that is not whole soon is never going to be. */
export const MEDIA_LIMITS: Readonly<ReassemblerLimits> = Object.freeze({
  maxPartials: 16,
  maxBytes: 16 * 1024 * 1024,
  maxAgeMs: 2_000,
  maxIdLag: 32,
});

export class MessageTooLargeError extends Error {
  constructor(length: number) {
    super(`message of ${length} bytes needs more than ${FRAGMENT_MAX_PIECES} pieces`);
  }
}

function isPiece(b: Uint8Array): boolean {
  return (
    b.byteLength >= FRAGMENT_HEADER_LEN &&
    b[0] === FRAGMENT_MAGIC[0] &&
    b[1] === FRAGMENT_MAGIC[1] &&
    b[2] === FRAGMENT_MAGIC[2] &&
    b[3] === FRAGMENT_MAGIC[3]
  );
}

/** The message itself when it fits one piece, else its pieces; each is a buffer of exactly its bytes. */
export function splitMessage(message: Uint8Array, id: number): Uint8Array[] {
  const len = message.byteLength;
  if (len <= FRAGMENT_PIECE_SIZE) return [message.slice()];
  const count = Math.ceil(len / FRAGMENT_PIECE_SIZE);
  if (count > FRAGMENT_MAX_PIECES) throw new MessageTooLargeError(len);
  const pieces: Uint8Array[] = [];
  for (let i = 0; i < count; i++) {
    const start = i * FRAGMENT_PIECE_SIZE;
    const end = Math.min(start + FRAGMENT_PIECE_SIZE, len);
    const p = new Uint8Array(FRAGMENT_HEADER_LEN + end - start);
    p.set(FRAGMENT_MAGIC, 0);
    const v = new DataView(p.buffer);
    v.setUint32(4, id >>> 0);
    v.setUint16(8, i);
    v.setUint16(10, count);
    p.set(message.subarray(start, end), FRAGMENT_HEADER_LEN);
    pieces.push(p);
  }
  return pieces;
}

// A message being joined. Its pieces are written straight into one buffer sized from the first piece
// (count × that piece's length); a piece that does not fit that layout (another length where
// only the last piece may be shorter) turns the message into a map of pieces joined at the end.
interface PartialMessage {
  count: number;
  /** Bytes held: the buffer's size, or the pieces' bytes. */
  bytes: number;
  got: number;
  startedAt: number;
  touchedAt: number;
  buf: Uint8Array | null;
  /** Offset step of the buffer: the length of every piece but the last. */
  step: number;
  /** Length of the last piece once it arrived. */
  lastLen: number;
  have: Uint8Array | null;
  pieces: Map<number, Uint8Array> | null;
}

export interface ReassemblerCounters {
  /** Malformed pieces (count 0, index out of range). */
  malformed: number;
  /** Partial messages forgotten: restarted by a new count, too old, too far behind, or over a bound. */
  abandoned: number;
}

/** Numbers the outgoing messages of one channel and joins its incoming pieces. */
export class FragmentReassembler {
  private nextId = 1;
  // Insertion order is the age order: a partial message is re-inserted when it is restarted.
  private partials = new Map<number, PartialMessage>();
  private heldBytes = 0;
  private newestId: number | null = null;
  readonly counters: ReassemblerCounters = { malformed: 0, abandoned: 0 };
  /** When the first piece of the last whole message arrived (its own arrival for an unpieced one). */
  lastStartedAt = 0;

  constructor(
    private readonly limits: Readonly<ReassemblerLimits> = CTRL_LIMITS,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** The current id, then advances it (modulo 2^32). */
  nextSendId(): number {
    const id = this.nextId;
    this.nextId = (this.nextId + 1) >>> 0;
    return id;
  }

  get partialCount(): number {
    return this.partials.size;
  }

  get partialBytes(): number {
    return this.heldBytes;
  }

  /**
   * A whole message, or null while pieces are missing. A message that came whole is the view it came
   * in; a joined one is a buffer of exactly its own bytes.
   */
  ingest(data: Uint8Array): Uint8Array | null {
    if (!isPiece(data)) {
      this.lastStartedAt = this.now();
      return data;
    }
    const v = new DataView(data.buffer, data.byteOffset, data.byteLength);
    const id = v.getUint32(4);
    const index = v.getUint16(8);
    const count = v.getUint16(10);
    if (count === 0 || index >= count) {
      this.counters.malformed++;
      return null;
    }
    const t = this.now();
    this.noteId(id);
    this.expire(t);
    if (this.newestId !== null && this.tooFarBehind(id)) {
      this.counters.abandoned++;
      return null;
    }
    let p = this.partials.get(id);
    if (p && p.count !== count) {
      this.forget(id, p);
      p = undefined;
    }
    const body = data.subarray(FRAGMENT_HEADER_LEN);
    const last = index === count - 1;
    if (!p) {
      const step = last ? FRAGMENT_PIECE_SIZE : body.byteLength;
      const size = step * count;
      if (step === 0 || body.byteLength > step) {
        // A layout only the map can join.
        p = this.newPartial(id, count, 0, t);
        p.pieces = new Map();
      } else if (size > this.limits.maxBytes) {
        // Larger than the bound alone.
        this.counters.abandoned++;
        return null;
      } else {
        this.makeRoom(size);
        p = this.newPartial(id, count, step, t);
        p.buf = new Uint8Array(size);
        p.have = new Uint8Array(count);
        p.bytes = size;
        this.heldBytes += size;
      }
    }
    p.touchedAt = t;
    if (p.buf && (last ? body.byteLength > p.step : body.byteLength !== p.step)) this.toPieces(p);
    if (p.buf && p.have) {
      p.buf.set(body, index * p.step);
      if (!p.have[index]) {
        p.have[index] = 1;
        p.got++;
      }
      if (last) p.lastLen = body.byteLength;
    } else if (p.pieces) {
      const before = p.pieces.get(index)?.byteLength;
      p.pieces.set(index, body.slice());
      if (before === undefined) p.got++;
      const grow = body.byteLength - (before ?? 0);
      p.bytes += grow;
      this.heldBytes += grow;
    }
    if (p.got === p.count) {
      this.partials.delete(id);
      this.heldBytes -= p.bytes;
      this.lastStartedAt = p.startedAt;
      return this.joined(p);
    }
    this.bound(id);
    return null;
  }

  private newPartial(id: number, count: number, step: number, t: number): PartialMessage {
    const p: PartialMessage = { count, bytes: 0, got: 0, startedAt: t, touchedAt: t, buf: null, step, lastLen: -1, have: null, pieces: null };
    this.partials.set(id, p);
    return p;
  }

  // The pieces of a buffered message as a map, for a piece that does not fit the buffer's layout.
  private toPieces(p: PartialMessage): void {
    const pieces = new Map<number, Uint8Array>();
    let held = 0;
    for (let i = 0; i < p.count; i++) {
      if (!p.have?.[i] || !p.buf) continue;
      const len = i === p.count - 1 ? p.lastLen : p.step;
      pieces.set(i, p.buf.slice(i * p.step, i * p.step + len));
      held += len;
    }
    this.heldBytes += held - p.bytes;
    p.bytes = held;
    p.buf = null;
    p.have = null;
    p.pieces = pieces;
  }

  private joined(p: PartialMessage): Uint8Array {
    if (p.buf) {
      const total = (p.count - 1) * p.step + p.lastLen;
      return total === p.buf.byteLength ? p.buf : p.buf.slice(0, total);
    }
    let total = 0;
    for (const piece of p.pieces!.values()) total += piece.byteLength;
    const out = new Uint8Array(total);
    let off = 0;
    for (let i = 0; i < p.count; i++) {
      const piece = p.pieces!.get(i)!;
      out.set(piece, off);
      off += piece.byteLength;
    }
    return out;
  }

  // Before a buffer of `size` bytes is made: the oldest partial messages go until it fits.
  private makeRoom(size: number): void {
    for (const [id, p] of this.partials) {
      if (this.partials.size < this.limits.maxPartials && this.heldBytes + size <= this.limits.maxBytes) return;
      this.forget(id, p);
    }
  }

  private noteId(id: number): void {
    if (!this.limits.maxIdLag) return;
    // Serial-number order: an id up to 2^31 ahead of the newest is newer.
    if (this.newestId === null || ((id - this.newestId) >>> 0) < 0x8000_0000) this.newestId = id;
  }

  private tooFarBehind(id: number): boolean {
    if (!this.limits.maxIdLag || this.newestId === null) return false;
    const lag = (this.newestId - id) >>> 0;
    return lag < 0x8000_0000 && lag > this.limits.maxIdLag;
  }

  private forget(id: number, p: PartialMessage): void {
    this.partials.delete(id);
    this.heldBytes -= p.bytes;
    this.counters.abandoned++;
  }

  private expire(t: number): void {
    for (const [id, p] of this.partials) {
      if ((this.limits.maxAgeMs && t - p.touchedAt > this.limits.maxAgeMs) || this.tooFarBehind(id)) {
        this.forget(id, p);
      }
    }
  }

  // Oldest first; the message being filled goes last, and alone only when it is over the byte bound.
  private bound(current: number): void {
    for (const [id, p] of this.partials) {
      if (this.partials.size <= this.limits.maxPartials && this.heldBytes <= this.limits.maxBytes) return;
      if (id !== current) this.forget(id, p);
    }
    const p = this.partials.get(current);
    if (p && (this.heldBytes > this.limits.maxBytes || this.partials.size > this.limits.maxPartials)) {
      this.forget(current, p);
    }
  }
}

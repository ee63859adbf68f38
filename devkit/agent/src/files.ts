// FILE records on the agent's side: assembles files the controller sends (asking for missing
// chunks again), and sends files to the controller (resending what it reports missing).
import { createHash } from 'node:crypto';
import { BoundedLog } from './recorder.ts';

export const CHUNK_SIZE = 32 * 1024;
const META = 1;
const CHUNK = 2;
const DONE = 3;
const RESUME = 4;

/** First 8 bytes of SHA-256(name | size as u64 BE), as a u64. */
export function stableFileId(name: string, size: number): bigint {
  const len = Buffer.alloc(8);
  len.writeBigUInt64BE(BigInt(size));
  const d = createHash('sha256').update(Buffer.from(name, 'utf8')).update('|').update(len).digest();
  return d.readBigUInt64BE(0);
}

export const chunkCount = (size: number): number => Math.max(1, Math.ceil(size / CHUNK_SIZE));

export function metaRecord(id: bigint, name: string, size: number, totalChunks: number): Buffer {
  // The id is written as its digits: a JSON number beyond 2^53 that JSON.stringify cannot make.
  const json = `{"id":${id},"name":${JSON.stringify(name)},"size":${size},"total_chunks":${totalChunks}}`;
  return Buffer.concat([Buffer.from([META]), Buffer.from(json, 'utf8')]);
}

export function chunkRecord(id: bigint, idx: number, data: Uint8Array): Buffer {
  const head = Buffer.alloc(13);
  head[0] = CHUNK;
  head.writeBigUInt64BE(id, 1);
  head.writeUInt32BE(idx, 9);
  return Buffer.concat([head, data]);
}

export function doneRecord(id: bigint): Buffer {
  const r = Buffer.alloc(9);
  r[0] = DONE;
  r.writeBigUInt64BE(id, 1);
  return r;
}

export function resumeRecord(id: bigint, missing: number[]): Buffer {
  const r = Buffer.alloc(13 + 4 * missing.length);
  r[0] = RESUME;
  r.writeBigUInt64BE(id, 1);
  r.writeUInt32BE(missing.length, 9);
  missing.forEach((m, i) => r.writeUInt32BE(m, 13 + 4 * i));
  return r;
}

/** A file that arrived whole. */
export interface ReceivedFile {
  id: string;
  name: string;
  size: number;
  totalChunks: number;
  sha256: string;
  /** The file's bytes as base64 (files up to 1 MiB; larger ones keep only the digest). */
  b64?: string;
}

export interface FileEvent {
  kind: 'meta' | 'chunk' | 'done' | 'resume-sent' | 'resume-received' | 'record-sent' | 'bad';
  id?: string;
  detail?: string;
}

interface Incoming {
  name: string;
  size: number;
  total: number;
  chunks: Map<number, Buffer>;
}

export interface SendOptions {
  skip?: number[];
  /** Chunks never sent, on a resume neither (a computer that cannot read those bytes). */
  withhold?: number[];
  holdAfter?: number;
  onHeld?: (id: string) => void;
}

export interface FileLink {
  /** Seals a FILE plaintext and sends it on "ctrl"; false when it could not. */
  sendFile(plaintext: Uint8Array): boolean;
  /** The same for a record of many MiB, paced piece by piece. */
  sendFileLarge?(plaintext: Uint8Array): Promise<boolean>;
  ctrlBufferedAmount(): number;
}

/**
 * One FILE record as a test asks for it, hostile values allowed. Ids and sizes are decimal
 * text (u64). A meta without an id gets the id of its name and size.
 * - meta: `name`, `size` (written into the JSON as given), `totalChunks`
 * - chunk: `id`, `idx`, the bytes as `b64`, or `fill` zero bytes
 * - done: `id`
 * - resume: `id`, the indices `missing`, or `count` indices 0, 1, 2, ... (a record of 13 + 4 × count bytes)
 */
export type RecordSpec =
  | { type: 'meta'; id?: string; name: string; size: string | number; totalChunks: number }
  | { type: 'chunk'; id: string; idx: number; b64?: string; fill?: number }
  | { type: 'done'; id: string }
  | { type: 'resume'; id: string; missing?: number[]; count?: number };

/** Records beyond this are refused: 13 + 4 × 2^24 bytes is the largest resume a test needs. */
const MAX_RECORD = 13 + 4 * (1 << 24);

function recordOf(spec: RecordSpec): Buffer {
  const id = BigInt(spec.id ?? 0);
  switch (spec.type) {
    case 'meta': {
      if (!/^\d+$/.test(String(spec.size))) throw new Error('meta size must be decimal digits');
      const metaId = spec.id !== undefined ? id : stableFileId(spec.name, Number(spec.size));
      const json = `{"id":${metaId},"name":${JSON.stringify(spec.name)},"size":${spec.size},"total_chunks":${Number(spec.totalChunks)}}`;
      return Buffer.concat([Buffer.from([META]), Buffer.from(json, 'utf8')]);
    }
    case 'chunk': {
      const data = spec.b64 !== undefined ? Buffer.from(spec.b64, 'base64') : Buffer.alloc(Number(spec.fill ?? 0));
      return chunkRecord(id, Number(spec.idx), data);
    }
    case 'done':
      return doneRecord(id);
    case 'resume': {
      if (spec.missing) return resumeRecord(id, spec.missing.map(Number));
      const count = Number(spec.count ?? 0);
      if (!Number.isInteger(count) || count < 0 || 13 + 4 * count > MAX_RECORD) throw new Error(`resume count ${spec.count}`);
      const r = Buffer.alloc(13 + 4 * count);
      r[0] = RESUME;
      r.writeBigUInt64BE(id, 1);
      r.writeUInt32BE(count, 9);
      for (let i = 0; i < count; i++) r.writeUInt32BE(i, 13 + 4 * i);
      return r;
    }
    default:
      throw new Error(`record type ${(spec as { type: unknown }).type}`);
  }
}

const LIMIT_TOTAL = 1 << 16;

export class FileResponder {
  readonly received = new BoundedLog<ReceivedFile>(1_000, 64 * 1024 * 1024, (f) => f.b64?.length ?? 0);
  readonly events = new BoundedLog<FileEvent>(20_000);
  private incoming = new Map<string, Incoming>();
  private outgoing = new Map<string, { bytes: Buffer; withheld: Set<number> }>();
  /** Sends stopped part way, by transfer id: calling the function lets the rest go. */
  private held = new Map<string, () => void>();

  constructor(private link: FileLink) {}

  /** One opened FILE plaintext from the controller. */
  onRecord(p: Buffer): void {
    if (p.length === 0) return this.bad('empty record');
    const type = p[0];
    if (type === META) return this.onMeta(p.subarray(1));
    if (type === CHUNK) {
      if (p.length < 13) return this.bad('short chunk');
      const id = p.readBigUInt64BE(1).toString();
      const idx = p.readUInt32BE(9);
      const f = this.incoming.get(id);
      if (!f || idx >= f.total) return this.bad(`chunk ${idx} of unknown or smaller transfer ${id}`);
      f.chunks.set(idx, Buffer.from(p.subarray(13)));
      this.events.push({ kind: 'chunk', id, detail: String(idx) });
      return;
    }
    if (type === DONE) {
      if (p.length < 9) return this.bad('short done');
      return this.onDone(p.readBigUInt64BE(1));
    }
    if (type === RESUME) {
      if (p.length < 13 || p.length !== 13 + 4 * p.readUInt32BE(9)) return this.bad('bad resume record');
      const id = p.readBigUInt64BE(1);
      const missing: number[] = [];
      for (let o = 13; o < p.length; o += 4) missing.push(p.readUInt32BE(o));
      this.events.push({ kind: 'resume-received', id: id.toString(), detail: missing.join(',') });
      void this.resend(id, missing);
      return;
    }
    this.bad(`record type ${type}`);
  }

  /**
   * Sends a file to the controller; `skip` leaves chunks out of the first pass (they follow on its
   * resume), `withhold` leaves them out of every pass. `holdAfter` stops the send after that many chunks until `release` (a transfer in
   * progress for as long as a test needs one); `onHeld` is told when it stopped.
   */
  async send(name: string, bytes: Buffer, opts: SendOptions = {}): Promise<string> {
    const id = stableFileId(name, bytes.length);
    const total = chunkCount(bytes.length);
    const withheld = new Set(opts.withhold ?? []);
    this.outgoing.set(id.toString(), { bytes, withheld });
    await this.put(metaRecord(id, name, bytes.length, total));
    const skip = new Set([...(opts.skip ?? []), ...withheld]);
    for (let i = 0; i < total; i++) {
      if (i === opts.holdAfter) {
        await new Promise<void>((resolve) => {
          this.held.set(id.toString(), resolve);
          opts.onHeld?.(id.toString());
        });
      }
      if (!skip.has(i)) await this.put(chunkRecord(id, i, bytes.subarray(i * CHUNK_SIZE, (i + 1) * CHUNK_SIZE)));
    }
    await this.put(doneRecord(id));
    return id.toString();
  }

  /** Lets a held send go on; false when none of that id is held. */
  release(id: string): boolean {
    const go = this.held.get(id);
    if (!go) return false;
    this.held.delete(id);
    go();
    return true;
  }

  /** Sends the records in order, as written; the ids of the metas. */
  async sendRecords(specs: RecordSpec[]): Promise<string[]> {
    const records = specs.map(recordOf);
    const ids: string[] = [];
    for (const [i, rec] of records.entries()) {
      if (rec[0] === META) ids.push(/"id":(\d+)/.exec(rec.subarray(1, 64).toString('utf8'))![1]);
      await this.put(rec);
      this.events.push({ kind: 'record-sent', id: specs[i].id, detail: `${specs[i].type} ${rec.length}` });
    }
    return ids;
  }

  private async resend(id: bigint, missing: number[]): Promise<void> {
    const out = this.outgoing.get(id.toString());
    if (!out) return this.bad(`resume for unknown transfer ${id}`);
    const { bytes, withheld } = out;
    for (const i of missing) {
      if (!withheld.has(i)) await this.put(chunkRecord(id, i, bytes.subarray(i * CHUNK_SIZE, (i + 1) * CHUNK_SIZE)));
    }
    await this.put(doneRecord(id));
  }

  private async put(rec: Buffer): Promise<void> {
    for (let waited = 0; this.link.ctrlBufferedAmount() > 256 * 1024; waited += 10) {
      if (waited > 30_000) throw new Error('ctrl does not drain');
      await new Promise((r) => setTimeout(r, 10));
    }
    const sent = rec.length > 256 * 1024 && this.link.sendFileLarge ? await this.link.sendFileLarge(rec) : this.link.sendFile(rec);
    if (!sent) throw new Error('ctrl not open');
  }

  private onMeta(body: Buffer): void {
    const text = body.toString('utf8');
    const m = /"id"\s*:\s*(\d+)/.exec(text);
    let meta: { name?: unknown; size?: unknown; total_chunks?: unknown };
    try {
      meta = JSON.parse(text);
    } catch {
      return this.bad('meta is not JSON');
    }
    const total = Number(meta.total_chunks);
    if (!m || typeof meta.name !== 'string' || !Number.isInteger(total) || total < 1 || total > LIMIT_TOTAL) {
      return this.bad(`bad meta ${text.slice(0, 120)}`);
    }
    this.incoming.set(m[1], { name: meta.name, size: Number(meta.size) || 0, total, chunks: new Map() });
    this.events.push({ kind: 'meta', id: m[1], detail: meta.name });
  }

  private onDone(idBig: bigint): void {
    const id = idBig.toString();
    const f = this.incoming.get(id);
    if (!f) return this.bad(`done of unknown transfer ${id}`);
    this.events.push({ kind: 'done', id });
    const missing: number[] = [];
    for (let i = 0; i < f.total; i++) if (!f.chunks.has(i)) missing.push(i);
    if (missing.length) {
      this.events.push({ kind: 'resume-sent', id, detail: missing.join(',') });
      void this.put(resumeRecord(idBig, missing)).catch((e) => this.bad(`resume: ${(e as Error).message}`));
      return;
    }
    const bytes = Buffer.concat([...Array(f.total).keys()].map((i) => f.chunks.get(i)!));
    this.incoming.delete(id);
    this.received.push({
      id,
      name: f.name,
      size: bytes.length,
      totalChunks: f.total,
      sha256: createHash('sha256').update(bytes).digest('hex'),
      b64: bytes.length <= 1024 * 1024 ? bytes.toString('base64') : undefined,
    });
  }

  private bad(detail: string): void {
    this.events.push({ kind: 'bad', detail });
  }
}

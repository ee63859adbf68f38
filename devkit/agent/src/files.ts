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
  kind: 'meta' | 'chunk' | 'done' | 'resume-sent' | 'resume-received' | 'bad';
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
  holdAfter?: number;
  onHeld?: (id: string) => void;
}

export interface FileLink {
  /** Seals a FILE plaintext and sends it on "ctrl"; false when it could not. */
  sendFile(plaintext: Uint8Array): boolean;
  ctrlBufferedAmount(): number;
}

const LIMIT_TOTAL = 1 << 16;

export class FileResponder {
  readonly received = new BoundedLog<ReceivedFile>(1_000, 64 * 1024 * 1024, (f) => f.b64?.length ?? 0);
  readonly events = new BoundedLog<FileEvent>(20_000);
  private incoming = new Map<string, Incoming>();
  private outgoing = new Map<string, Buffer>();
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
   * resume). `holdAfter` stops the send after that many chunks until `release` (a transfer in
   * progress for as long as a test needs one); `onHeld` is told when it stopped.
   */
  async send(name: string, bytes: Buffer, opts: SendOptions = {}): Promise<string> {
    const id = stableFileId(name, bytes.length);
    const total = chunkCount(bytes.length);
    this.outgoing.set(id.toString(), bytes);
    await this.put(metaRecord(id, name, bytes.length, total));
    const skip = new Set(opts.skip ?? []);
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

  private async resend(id: bigint, missing: number[]): Promise<void> {
    const bytes = this.outgoing.get(id.toString());
    if (!bytes) return this.bad(`resume for unknown transfer ${id}`);
    for (const i of missing) await this.put(chunkRecord(id, i, bytes.subarray(i * CHUNK_SIZE, (i + 1) * CHUNK_SIZE)));
    await this.put(doneRecord(id));
  }

  private async put(rec: Buffer): Promise<void> {
    for (let waited = 0; this.link.ctrlBufferedAmount() > 256 * 1024; waited += 10) {
      if (waited > 30_000) throw new Error('ctrl does not drain');
      await new Promise((r) => setTimeout(r, 10));
    }
    if (!this.link.sendFile(rec)) throw new Error('ctrl not open');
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

// Typed wrappers of the commands that take or answer bytes (sealed frames, opened plaintexts,
// file chunks).
// Bytes go in as Uint8Arrays and come out as Uint8Arrays: on the fast path they cross as bytes,
// on the other paths as the commands' base64 text, which is decoded here.
import { base64ToBytes } from '../base64';
import { invoke, type InvokeOptions } from './bridge';

const BINARY = { binary: true } as const;

type Invoke = <T>(cmd: string, payload: Record<string, unknown>, options?: InvokeOptions) => Promise<T>;

/** A byte answer as bytes, whichever way it came. */
export function asBytes(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (typeof v === 'string') return base64ToBytes(v);
  throw new Error('expected bytes in the answer');
}

export interface OpenedFrame {
  tag: string;
  ptsMs: number;
  plain: Uint8Array;
}

export async function decryptWire(sessionId: string, wire: Uint8Array, call: Invoke = invoke): Promise<OpenedFrame> {
  const r = await call<{ tag: string; ptsMs: number; plainB64: unknown }>(
    'e2e_decrypt_wire',
    { args: { sessionId, wireB64: wire } },
    BINARY,
  );
  return { tag: r.tag, ptsMs: r.ptsMs, plain: asBytes(r.plainB64) };
}

/** Any sealing command (its byte fields as bytes, or as base64 text where that is what one has): the frame. */
export const sealFrame = async (cmd: string, args: Record<string, unknown>): Promise<Uint8Array> =>
  asBytes(await invoke<unknown>(cmd, { args }, BINARY));
const sealed = sealFrame;

export const encryptInput = (sessionId: string, eventJson: string): Promise<Uint8Array> =>
  sealed('e2e_encrypt_input', { sessionId, eventJson });

export const encryptChat = (sessionId: string, text: string, tsMs: number): Promise<Uint8Array> =>
  sealed('e2e_encrypt_chat', { sessionId, text, tsMs });

export const encryptClip = (sessionId: string, text: string): Promise<Uint8Array> =>
  sealed('e2e_encrypt_clip', { sessionId, text });

export const encryptClipImage = (sessionId: string, image: Uint8Array): Promise<Uint8Array> =>
  sealed('e2e_encrypt_clip_image', { sessionId, imageB64: image });

export const encryptAudio = (sessionId: string, tag: 'AUD2' | 'AUDO', pcm: Uint8Array): Promise<Uint8Array> =>
  sealed('e2e_encrypt_audio', { sessionId, tag, pcmB64: pcm });

export const encryptVideo = (sessionId: string, picture: Uint8Array, keyframe = true): Promise<Uint8Array> =>
  sealed('e2e_encrypt_video', { sessionId, jpegB64: picture, keyframe });

/** The sealed FILE frame of chunk `idx` of an outgoing transfer. */
export const sealFileChunk = (sessionId: string, id: string, idx: number): Promise<Uint8Array> =>
  sealed('file_send_chunk', { sessionId, id, idx });

/** The sealed FILE frame that ends an outgoing transfer. */
export const sealFileDone = (sessionId: string, id: string): Promise<Uint8Array> =>
  sealed('file_send_done', { sessionId, id });

/** A FILE record (such as a resume request) sealed for the session. */
export const sealFileRecord = (sessionId: string, plain: Uint8Array | string): Promise<Uint8Array> =>
  sealed('file_encrypt_plain', { sessionId, plainB64: plain });

/** Hands one received chunk to its transfer; answers how many of its chunks have come. */
export const receiveFileChunk = (id: string, idx: number, data: Uint8Array, call: Invoke = invoke): Promise<number> =>
  call<number>('file_receive_chunk', { args: { id, idx, dataB64: data } }, BINARY);

export interface FileResume {
  id: string;
  missing: number[];
}

/** The transfer and the chunks a peer's resume record asks for again. */
export const parseFileResume = (record: Uint8Array | string, call: Invoke = invoke): Promise<FileResume> =>
  call<FileResume>('file_parse_resume', { args: { recordB64: record } }, BINARY);

// Typed wrappers of the commands that take or answer bytes (sealed frames, opened plaintexts,
// file chunks).
// Bytes go in as Uint8Arrays and come out as Uint8Arrays: on the fast path they cross as bytes,
// on the other paths as the commands' base64 text, which is decoded here.
import { base64ToBytes } from '../base64';
import { type InvokeOptions } from './bridge';
import { nativeCommand, type Call } from './commands/nativeCommand';

const BINARY: InvokeOptions = { binary: true };
/** Opening changes nothing in the session, so large frames may go on the bridge's bulk lane. */
const BULK: InvokeOptions = { binary: true, bulk: true };
const BULK_BYTES = 16 * 1024;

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

/** A byte field: bytes, or the base64 text of them where that is what one has. */
export type ByteField = Uint8Array | string;

const open = nativeCommand<
  { args: { sessionId: string; wireB64: Uint8Array } },
  { tag: string; ptsMs: number; plainB64: unknown }
>('e2e_decrypt_wire', BINARY);

export async function decryptWire(sessionId: string, wire: Uint8Array, call?: Call): Promise<OpenedFrame> {
  const r = await open({ args: { sessionId, wireB64: wire } }, call, wire.byteLength >= BULK_BYTES ? BULK : BINARY);
  return { tag: r.tag, ptsMs: r.ptsMs, plain: asBytes(r.plainB64) };
}

/** A sealing command: its arguments in, the frame out as bytes. */
function sealing<A extends Record<string, unknown>>(name: string) {
  const seal = nativeCommand<{ args: A }, unknown>(name, BINARY);
  return async (args: A, call?: Call): Promise<Uint8Array> => asBytes(await seal({ args }, call));
}

const sealInput = sealing<{ sessionId: string; eventJson: string }>('e2e_encrypt_input');
const sealChat = sealing<{ sessionId: string; text: string; tsMs: number }>('e2e_encrypt_chat');
const sealClip = sealing<{ sessionId: string; text: string }>('e2e_encrypt_clip');
const sealClipImage = sealing<{ sessionId: string; imageB64: ByteField }>('e2e_encrypt_clip_image');
const sealAudio = sealing<{ sessionId: string; tag: 'AUD2' | 'AUDO'; pcmB64: ByteField }>('e2e_encrypt_audio');
const sealVideo = sealing<{ sessionId: string; jpegB64: ByteField; keyframe: boolean }>('e2e_encrypt_video');

export const encryptInput = (sessionId: string, eventJson: string): Promise<Uint8Array> =>
  sealInput({ sessionId, eventJson });

export const encryptChat = (sessionId: string, text: string, tsMs: number, call?: Call): Promise<Uint8Array> =>
  sealChat({ sessionId, text, tsMs }, call);

export const encryptClip = (sessionId: string, text: string): Promise<Uint8Array> => sealClip({ sessionId, text });

export const encryptClipImage = (sessionId: string, image: ByteField): Promise<Uint8Array> =>
  sealClipImage({ sessionId, imageB64: image });

export const encryptAudio = (sessionId: string, tag: 'AUD2' | 'AUDO', pcm: ByteField): Promise<Uint8Array> =>
  sealAudio({ sessionId, tag, pcmB64: pcm });

export const encryptVideo = (sessionId: string, picture: ByteField, keyframe = true): Promise<Uint8Array> =>
  sealVideo({ sessionId, jpegB64: picture, keyframe });

const sealChunk = sealing<{ sessionId: string; id: string; idx: number }>('file_send_chunk');
const sealDone = sealing<{ sessionId: string; id: string }>('file_send_done');
const sealPlain = sealing<{ sessionId: string; plainB64: ByteField }>('file_encrypt_plain');
const receiveChunk = nativeCommand<{ args: { id: string; idx: number; dataB64: Uint8Array } }, number>(
  'file_receive_chunk',
  BINARY,
);

/** The sealed FILE frame of chunk `idx` of an outgoing transfer. */
export const sealFileChunk = (sessionId: string, id: string, idx: number): Promise<Uint8Array> =>
  sealChunk({ sessionId, id, idx });

/** The sealed FILE frame that ends an outgoing transfer. */
export const sealFileDone = (sessionId: string, id: string): Promise<Uint8Array> => sealDone({ sessionId, id });

/** A FILE record (such as a resume request) sealed for the session. */
export const sealFileRecord = (sessionId: string, plain: ByteField): Promise<Uint8Array> =>
  sealPlain({ sessionId, plainB64: plain });

/** Hands one received chunk to its transfer; answers how many of its chunks have come. */
export const receiveFileChunk = (id: string, idx: number, data: Uint8Array, call?: Call): Promise<number> =>
  receiveChunk({ args: { id, idx, dataB64: data } }, call);

export interface FileResume {
  id: string;
  missing: number[];
}

const parseResume = nativeCommand<{ args: { recordB64: ByteField } }, FileResume>('file_parse_resume', BINARY);

/** The transfer and the chunks a peer's resume record asks for again. */
export const parseFileResume = (record: ByteField, call?: Call): Promise<FileResume> =>
  parseResume({ args: { recordB64: record } }, call);

export interface SavedImage {
  path: string;
  name: string;
}

const saveClipImage = nativeCommand<{ args: { inboxDir: string; name: string; dataB64: ByteField } }, SavedImage>(
  'clipboard_save_image',
  BINARY,
);

/**
 * Saves an image from the peer's clipboard into the inbox, with the bounds of received files; a
 * taken name gives "name (1).ext" and so on. Answers the path and the name the file got.
 */
export const saveClipboardImage = (inboxDir: string, name: string, data: ByteField, call?: Call): Promise<SavedImage> =>
  saveClipImage({ args: { inboxDir, name, dataB64: data } }, call);

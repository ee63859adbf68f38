// File transfer: the sending side, the receiving side, folder listings and the inbox. What carries
// bytes (chunks, the done frame, sealed records, resume records) goes through ../frameCommands.ts.
import { nativeCommand, type Call } from './nativeCommand';

export interface FileBegin {
  id: string;
  name: string;
  size: number;
  totalChunks: number;
  metaWireB64: string;
}

export interface DirListing {
  dirName: string;
  files: Array<{ path: string; relPath: string; size: number }>;
  totalBytes: number;
  truncated: boolean;
}

export interface FileRxBeginArgs {
  id: string;
  name: string;
  totalChunks: number;
  /** The meta record's size: a begin whose size does not fit the chunk count is refused. */
  size?: number;
  tempDir: string;
  inboxDir: string;
}

export interface FileRxMissing {
  id: string;
  missing: number[];
  resumePlainB64: string;
}

export interface ReceivedFile {
  rawName: string;
  name: string;
  size: number;
  mtimeMs: number;
  fullPath: string;
}

const sendBegin = nativeCommand<{ args: { sessionId: string; path: string } }, FileBegin>('file_send_begin');
const sendFinish = nativeCommand<{ args: { id: string } }, boolean>('file_send_finish');
const listDir = nativeCommand<{ args: { path: string; maxFiles?: number | null } }, DirListing>('file_list_dir');
const receiveBegin = nativeCommand<{ args: FileRxBeginArgs }, boolean>('file_receive_begin');
const receiveDone = nativeCommand<{ args: { id: string } }, string>('file_receive_done');
const receiveMissing = nativeCommand<{ args: { id: string } }, FileRxMissing>('file_receive_missing');
const receiveCancel = nativeCommand<{ args: { id: string } }, boolean>('file_receive_cancel');
const receiveReset = nativeCommand<Record<string, never>, number>('file_receive_reset');
const listReceived = nativeCommand<{ inboxDir: string }, ReceivedFile[]>('list_received_files');

/** A new outgoing transfer of the file at path: its id, size, chunk count and sealed meta frame. */
export const fileSendBegin = (sessionId: string, path: string, call?: Call): Promise<FileBegin> =>
  sendBegin({ args: { sessionId, path } }, call);

/** Forgets the outgoing transfer; whether there was one. */
export const fileSendFinish = (id: string, call?: Call): Promise<boolean> => sendFinish({ args: { id } }, call);

export const fileListDir = (path: string, call?: Call): Promise<DirListing> => listDir({ args: { path } }, call);

export const fileReceiveBegin = (args: FileRxBeginArgs, call?: Call): Promise<boolean> => receiveBegin({ args }, call);

/**
 * Moves the finished file into the inbox: its full path. After a failed move the transfer stays
 * registered with its part file, and calling this again tries the move again.
 */
export const fileReceiveDone = (id: string, call?: Call): Promise<string> => receiveDone({ args: { id } }, call);

export const fileReceiveMissing = (id: string, call?: Call): Promise<FileRxMissing> =>
  receiveMissing({ args: { id } }, call);

/** Drops the transfer and deletes its part file (a finished file whose move failed included). */
export const fileReceiveCancel = (id: string, call?: Call): Promise<boolean> => receiveCancel({ args: { id } }, call);

/** Drops every inbound transfer (those an earlier page began); how many there were. */
export const fileReceiveReset = (call?: Call): Promise<number> => receiveReset({}, call);

export const listReceivedFiles = (inboxDir: string, call?: Call): Promise<ReceivedFile[]> =>
  listReceived({ inboxDir }, call);

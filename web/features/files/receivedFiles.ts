// The inbox listing for the received-files page: the folder the receive path writes to.
import { invoke } from '../../app/bridge';
import { resolveInboxDir, type InboxMode } from './inboxMode';

export interface ReceivedFile {
  rawName: string;
  name: string;
  size: number;
  mtimeMs: number;
  fullPath: string;
}

/** The inbox folder of the current (or given) inbox mode and the files in it, newest first. */
export async function listInboxFiles(mode?: InboxMode): Promise<{ inboxDir: string; files: ReceivedFile[] }> {
  const inboxDir = await resolveInboxDir(mode);
  const files = await invoke<ReceivedFile[]>('list_received_files', { inboxDir });
  return { inboxDir, files: Array.isArray(files) ? files : [] };
}

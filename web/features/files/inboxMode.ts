// Where incoming files go: the inbox mode and the folders handed to the receive commands.
import { resolveAppDataDir, resolveInboxDir, TEMP_FOLDER } from '../../shared/files/folders';
import { writeFileInboxMode } from '../../shared/settings/fileErrorLog';
import { readFileInboxMode, type FileInboxMode } from '../../shared/settings/settings';

export { INBOX_FOLDER, TEMP_FOLDER, resolveInboxDir } from '../../shared/files/folders';

export type InboxMode = FileInboxMode;
export const readInboxMode = (): InboxMode => readFileInboxMode();
export const writeInboxMode = (mode: InboxMode): void => writeFileInboxMode(mode);

export interface FileFolders {
  appData: string;
  inboxDir: string;
  tempDir: string;
}

/** The temporary folder under app data; the inbox as the mode says (the received-files page uses the same rule). */
export async function resolveFileFolders(mode: InboxMode = readInboxMode()): Promise<FileFolders> {
  const appData = (await resolveAppDataDir()).replace(/\/+$/, '');
  return { appData, inboxDir: await resolveInboxDir(mode), tempDir: `${appData}/${TEMP_FOLDER}` };
}

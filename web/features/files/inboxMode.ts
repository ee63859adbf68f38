// Where incoming files go: the inbox mode and the folders handed to the receive commands.
import { FILE_INBOX_MODE_KEY, readFileInboxMode, type FileInboxMode } from '../../app/settings/settings';
import { writeText } from '../../app/lib/storage';
import { resolveDirectory } from '../shared/platform';

export const INBOX_FOLDER = 'Telvane-Inbox';
export const TEMP_FOLDER = 'Telvane-Temp';

export type InboxMode = FileInboxMode;
export const readInboxMode = (): InboxMode => readFileInboxMode();
export const writeInboxMode = (mode: InboxMode): void => writeText(FILE_INBOX_MODE_KEY, mode);

export interface FileFolders {
  appData: string;
  inboxDir: string;
  tempDir: string;
}

/** The temporary folder under app data; the inbox under app data ("appdata") or downloads (else app data). */
export async function resolveFileFolders(mode: InboxMode = readInboxMode()): Promise<FileFolders> {
  const appData = await resolveDirectory('appData');
  if (!appData) throw new Error('application data directory unavailable');
  const base = mode === 'appdata' ? appData : ((await resolveDirectory('download')) ?? appData);
  return { appData, inboxDir: `${base}/${INBOX_FOLDER}`, tempDir: `${appData}/${TEMP_FOLDER}` };
}

/** The inbox folder the receive path uses now (for the received-files list). */
export async function resolveInboxDir(mode: InboxMode = readInboxMode()): Promise<string> {
  return (await resolveFileFolders(mode)).inboxDir;
}

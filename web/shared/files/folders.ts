// Where received files go: "Telvane-Inbox" under the application data or the download folder.
import { directoryPath } from '../platform/plugins';
import { readFileInboxMode, type FileInboxMode } from '../settings/settings';

export const INBOX_FOLDER = 'Telvane-Inbox';
export const TEMP_FOLDER = 'Telvane-Temp';

export const resolveAppDataDir = (): Promise<string> => directoryPath('appData');
export const resolveDownloadDir = (): Promise<string> => directoryPath('download');

const join = (dir: string, name: string) => `${dir.replace(/\/+$/, '')}/${name}`;

/** The inbox for the mode: the download folder unless "appdata", or when that cannot be resolved. */
export async function resolveInboxDir(mode: FileInboxMode = readFileInboxMode()): Promise<string> {
  if (mode === 'download') {
    try {
      return join(await resolveDownloadDir(), INBOX_FOLDER);
    } catch {
      // no download folder: the application data folder instead
    }
  }
  return join(await resolveAppDataDir(), INBOX_FOLDER);
}

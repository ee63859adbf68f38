// Choosing what to send: the dialog plugin for files and folders, and folder listings.
import { fileListDir, type DirListing } from '../../shared/platform/commands';
import { errorText } from '../../shared/lib/errorText';
import { openDialog } from '../../shared/platform/plugins';

export const NO_FOLDER_PICKER = 'MOBILE_NO_FOLDER_PICKER';

export async function pickFile(): Promise<string | null> {
  const [path] = await openDialog({ multiple: false, directory: false });
  return path ?? null;
}

export async function pickFiles(): Promise<string[]> {
  return openDialog({ multiple: true, directory: false });
}

export async function pickFolder(): Promise<string | null> {
  try {
    const [path] = await openDialog({ multiple: false, directory: true });
    return path ?? null;
  } catch (e) {
    if (/not implemented|unsupported|Folder picker/i.test(errorText(e))) {
      throw Object.assign(new Error(NO_FOLDER_PICKER), { code: NO_FOLDER_PICKER });
    }
    throw e;
  }
}

export type { DirListing };

export function listFolder(path: string): Promise<DirListing> {
  return fileListDir(path);
}

export function describeFolderListing(l: DirListing): string {
  const MiB = 1024 * 1024;
  const size =
    l.totalBytes >= MiB ? `${(l.totalBytes / MiB).toFixed(1)}MB` : `${Math.max(1, Math.round(l.totalBytes / 1024))}KB`;
  return `${l.dirName}: ${l.files.length} 个文件 · ${size}${l.truncated ? '（已达上限截断）' : ''}`;
}

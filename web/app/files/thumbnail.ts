// A local picture as an address the web view can load: read through the file-system plugin into a blob.
import { hasInvokeBridge } from '../../shared/platform/bridge';
import { readFileBase64 } from '../../shared/platform/plugins';
import { base64ToBytes } from '../../shared/base64';

/** Pictures larger than this show their type icon instead (bytes). */
export const THUMBNAIL_MAX_BYTES = 4 * 1024 * 1024;

const TYPES: Record<string, string> = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp' };

/** A blob: address for the picture, or null when it cannot be read; revoke it when done. */
export async function localImageUrl(path: string, size: number): Promise<string | null> {
  if (!hasInvokeBridge() || size > THUMBNAIL_MAX_BYTES) return null;
  const type = TYPES[path.slice(path.lastIndexOf('.') + 1).toLowerCase()];
  if (!type) return null;
  try {
    const b64 = await readFileBase64(path);
    return URL.createObjectURL(new Blob([base64ToBytes(b64)], { type }));
  } catch {
    return null;
  }
}

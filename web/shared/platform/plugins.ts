// The shell plugins the features use, each a thin call through the invoke bridge.
import { invoke } from './bridge';

/** The phone's clipboard text (clipboard plugin); null when empty or not text. */
export async function readClipboardText(): Promise<string | null> {
  const v = await invoke<unknown>('clipboard.read_text');
  return typeof v === 'string' ? v : null;
}

export async function writeClipboardText(text: string, label?: string): Promise<void> {
  await invoke('clipboard.write_text', label === undefined ? { text } : { text, label });
}

export async function writeClipboardPng(pngB64: string): Promise<void> {
  await invoke('clipboard.write_image', { image: pngB64 });
}

/** The clipboard's picture as the plugin answers it (RGBA pixels and size), or null. */
export const readClipboardImage = (): Promise<unknown> => invoke<unknown>('clipboard.read_image');

export type DirectoryName = 'appData' | 'download';

/** A directory of the shell's path module as it answers; rejects when it cannot be resolved. */
export const directoryPath = (directory: DirectoryName): Promise<string> =>
  invoke<string>('path.resolve_directory', { directory });

/** An absolute directory of the shell's path module, or null when it cannot be resolved. */
export async function resolveDirectory(directory: DirectoryName): Promise<string | null> {
  try {
    const v: unknown = await directoryPath(directory);
    return typeof v === 'string' && v ? v.replace(/\/+$/, '') || '/' : null;
  } catch {
    return null;
  }
}

export async function makeDir(path: string): Promise<void> {
  await invoke('fs.mkdir', { path, recursive: true });
}

export async function writeFileBase64(path: string, contentsB64: string): Promise<void> {
  await invoke('fs.write_file', { path, contents: contentsB64 });
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
  await invoke('fs.write_text_file', { path, contents });
}

/** A text file's contents as the plugin answers them. */
export const readTextFile = (path: string): Promise<unknown> => invoke<unknown>('fs.read_text_file', { path });

/** A file's size in bytes. */
export async function fileSize(path: string): Promise<number> {
  const v = await invoke<unknown>('fs.size', { path });
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new Error('file size unavailable');
  return v;
}

export async function readFileBase64(path: string): Promise<string> {
  const v = await invoke<unknown>('fs.read_file', { path });
  return typeof v === 'string' ? v : '';
}

export interface OpenDialogOptions {
  multiple: boolean;
  directory: boolean;
  filters?: Array<{ name: string; extensions: string[] }>;
}

/** The dialog plugin's open: the chosen paths (empty when nothing was chosen). */
export async function openDialog(options: OpenDialogOptions): Promise<string[]> {
  const v = await invoke<unknown>('dialog.open', { ...options });
  if (typeof v === 'string') return v ? [v] : [];
  if (Array.isArray(v)) return v.filter((p): p is string => typeof p === 'string' && p !== '');
  return [];
}

/** Opens a web address with the shell's opener. */
export async function openUrl(url: string): Promise<void> {
  await invoke('opener.open_url', { url });
}

/** The optional controlled-mode bridge object of a platform that has one (absent here). */
export interface ControlledBridge {
  readClipboardImagePngBase64?: () => unknown;
  writeClipboardImagePngBase64?: (b64: string) => unknown;
}

export function controlledBridge(): ControlledBridge | null {
  if (typeof window === 'undefined') return null;
  const b = (window as unknown as { TelvaneControlled?: unknown }).TelvaneControlled;
  return b && typeof b === 'object' ? (b as ControlledBridge) : null;
}

/** A user agent of a phone or tablet (no folder picker). */
export const isMobileUserAgent = (ua = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean =>
  /Android|iPhone|iPad|iPod/.test(ua);

export const isAppleMobileUserAgent = (ua = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean =>
  /iPhone|iPad|iPod/.test(ua);

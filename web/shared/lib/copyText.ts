// Writes text to the clipboard: the shell's clipboard plugin, else the web view's own interface.
import { hasInvokeBridge } from '../platform/bridge';
import { writeClipboardText } from '../platform/plugins';

export async function copyText(text: string): Promise<boolean> {
  try {
    if (hasInvokeBridge()) await writeClipboardText(text);
    else await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// Writes text to the clipboard: the shell's clipboard plugin, else the web view's own interface.
import { hasInvokeBridge, invoke } from '../platform/bridge';

export async function copyText(text: string): Promise<boolean> {
  try {
    if (hasInvokeBridge()) await invoke('clipboard.write_text', { text });
    else await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

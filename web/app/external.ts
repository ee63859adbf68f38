// Opens a web address outside the page: the shell's opener, else a new browsing context, else here.
import { hasInvokeBridge } from '../shared/platform/bridge';
import { openUrl } from '../shared/platform/plugins';

export async function openExternal(url: string): Promise<void> {
  if (hasInvokeBridge()) {
    try {
      await openUrl(url);
      return;
    } catch {
      // no opener plugin: fall back to the web view
    }
  }
  try {
    window.open(url, '_blank', 'noopener,noreferrer');
  } catch {
    window.location.assign(url);
  }
}

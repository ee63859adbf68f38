// Texts and helpers of the agent-key panel: the MCP snippet, the clipboard, row status.
import { writeClipboardText } from '../../shared/platform/plugins';
import type { AgentKeyItem } from './agentKeysApi';

/** The configuration snippet an AI coding assistant on the computer reads. */
export function buildMcpSnippet(key: string): string {
  return JSON.stringify(
    { mcpServers: { dravik: { command: 'dravik', args: ['--agent-mcp'], env: { ZARNIK_AGENT_API_KEY: key } } } },
    null,
    2,
  );
}

/** Writes through the clipboard plugin, else the web view's clipboard; answers whether one worked. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await writeClipboardText(text);
    return true;
  } catch {
    // fall back to the web view
  }
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

const DESKTOP = ['windows', 'macos', 'darwin', 'linux', 'win32', 'mac os'];
const MOBILE = ['android', 'ios', 'iphone'];

export function isDesktopOs(os: string | null | undefined): boolean {
  const s = (os ?? '').toLowerCase();
  return DESKTOP.some((w) => s.includes(w)) && !MOBILE.some((w) => s.includes(w));
}

function localDate(t: string): string {
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString();
}

/** Where this phone has a key's text: kept in the credential store, only in this view, or nowhere. */
export type KeyTextPlace = 'kept' | 'unsaved' | null;

export const UNSAVED_STATUS = '未存入本机，离开后无法查看';

/** The line under a key's label. */
export function keyStatusLine(item: AgentKeyItem, place: KeyTextPlace): string {
  const state = item.revokedAt ? '已吊销' : place === 'kept' ? '本机可查看' : place === 'unsaved' ? UNSAVED_STATUS : '无明文';
  const date = item.expiresAt ? localDate(item.expiresAt) : '';
  return date ? `${state} · ${date}` : state;
}

// The agent sheet's two remote tools: a directory listing and one command in a remote shell.
import { errorText } from '../../shared/lib/errorText';
import { sendRemoteRequest, type SignalSend } from './remoteRequests';

export const OPEN_SHELL_FAILED = '无法打开远端终端';
/** Longest result text shown; a larger answer is cut. */
export const MAX_RESULT_CHARS = 100_000;

function shown(data: unknown): string {
  let text: string;
  try {
    text = JSON.stringify(data, null, 2) ?? String(data);
  } catch {
    text = String(data);
  }
  return text.length > MAX_RESULT_CHARS ? text.slice(0, MAX_RESULT_CHARS) + '\n…' : text;
}

/** Lists a folder of the computer; answers the text to show (the answer or the failure). */
export async function listRemoteDir(send: SignalSend, path: string): Promise<string> {
  try {
    return shown(await sendRemoteRequest(send, 'remote-fs', { op: 'list', path: path || 'roots' }));
  } catch (e) {
    return errorText(e);
  }
}

function shellIdOf(answer: unknown): string {
  const id = answer && typeof answer === 'object' ? (answer as { shellId?: unknown }).shellId : undefined;
  return typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id)) ? String(id) : '';
}

/** Opens a shell on the computer and writes one command line into it. */
export async function runRemoteCommand(send: SignalSend, cmd: string): Promise<string> {
  try {
    const shellId = shellIdOf(await sendRemoteRequest(send, 'remote-shell', { op: 'open' }));
    if (!shellId) throw new Error(OPEN_SHELL_FAILED);
    await sendRemoteRequest(send, 'remote-shell', { op: 'write', shellId, data: cmd + '\n' });
    return `已写入电脑终端（${shellId.slice(0, 8)}…）`;
  } catch (e) {
    return errorText(e);
  }
}

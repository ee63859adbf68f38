// Sealing and sending clipboard text on "ctrl".
import { encryptClip } from '../../shared/platform/frameCommands';
import type { SendBytes } from './clipImage';

/** Seals `text` as a CLIP text record and sends it; throws when either step fails. */
export async function sendClipText(sessionId: string, text: string, send: SendBytes): Promise<void> {
  if (!send(await encryptClip(sessionId, text))) throw new Error('通道未就绪');
}

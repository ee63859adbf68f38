// Sealing and sending clipboard text on "ctrl".
import { invoke } from '../../shared/platform/bridge';
import { base64ToBytes } from '../../shared/base64';
import type { SendBytes } from './clipImage';

/** Seals `text` as a CLIP text record and sends it; throws when either step fails. */
export async function sendClipText(sessionId: string, text: string, send: SendBytes): Promise<void> {
  const frame = await invoke<string>('e2e_encrypt_clip', { args: { sessionId, text } });
  if (!send(base64ToBytes(frame))) throw new Error('通道未就绪');
}

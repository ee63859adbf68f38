// The first byte of a FILE plaintext names its record; resume records go to the sender.
import { tryBase64ToBytes } from '../base64';

export const REC_RESUME = 4;

/** True for a record (its bytes, or valid base64 of them) of at least one byte whose first byte is 4. */
export function isResumeRecord(plain: string | Uint8Array): boolean {
  const b = typeof plain === 'string' ? tryBase64ToBytes(plain) : plain;
  return !!b && b.length > 0 && b[0] === REC_RESUME;
}

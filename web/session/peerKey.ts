// A peer's public key as it arrives in `pubkey`: a leading "0x" or "0X" dropped, then the
// blanks around it, lower case; it must then be exactly 64 hex characters.

export type PeerKey = { ok: true; hex: string } | { ok: false; length: number; head: string };

export function readPeerKey(raw: unknown): PeerKey {
  let s = typeof raw === 'string' ? raw : '';
  if (s.startsWith('0x') || s.startsWith('0X')) s = s.slice(2);
  s = s.trim().toLowerCase();
  return /^[0-9a-f]{64}$/.test(s) ? { ok: true, hex: s } : { ok: false, length: s.length, head: s.slice(0, 16) };
}

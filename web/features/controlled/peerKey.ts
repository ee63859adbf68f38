// The controller's public key as it arrives in `pubkey`: prefix and blanks dropped, lower case.

export type PeerKey = { ok: true; hex: string } | { ok: false; length: number };

export function normalisePeerKey(raw: unknown): PeerKey {
  let hex = typeof raw === 'string' ? raw.trim() : '';
  if (hex.startsWith('0x') || hex.startsWith('0X')) hex = hex.slice(2);
  hex = hex.trim().toLowerCase();
  return /^[0-9a-f]{64}$/.test(hex) ? { ok: true, hex } : { ok: false, length: hex.length };
}

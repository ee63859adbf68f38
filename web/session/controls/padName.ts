// The name the physical-gamepad banner shows for a pad id.

export const PAD_NAME_MAX = 24;
export const PAD_NAME_NONE = '物理手柄已接入';

/** Drops one balanced parenthesised part at the end of the text ("Pad (Vendor: 045e)" → "Pad"). */
function dropTrailingParens(text: string): string {
  if (!text.endsWith(')')) return text;
  let depth = 0;
  for (let i = text.length - 1; i >= 0; i--) {
    if (text[i] === ')') depth++;
    else if (text[i] === '(' && --depth === 0) return text.slice(0, i);
  }
  return text;
}

export function padDisplayName(id: string | null | undefined): string {
  const name = [...dropTrailingParens((id ?? '').trim()).trim()].slice(0, PAD_NAME_MAX).join('').trim();
  return name || PAD_NAME_NONE;
}

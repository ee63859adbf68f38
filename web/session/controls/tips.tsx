// The "i" button that opens a tip's dialog (placeholder until the tip dialog lands).
export function TipButton(_props: { tipId: string }) {
  return null;
}

// The message of anything thrown: native commands reject with a plain string.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  const m = (e as { message?: unknown })?.message;
  if (typeof m === 'string') return m;
  return e == null ? '' : String(e);
}

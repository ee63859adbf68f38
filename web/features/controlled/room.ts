// Which room the page serves: a placeholder text means waiting for a computer's invitation.

export function isWaitingRoomId(text: string): boolean {
  const t = text.toLowerCase();
  if (t === '' || t === 'pending' || t === 'wait') return true;
  if (t.startsWith('ctrl-wait') || t.startsWith('ctrl-local')) return true;
  return t.startsWith('ctrl-') && t.length < 48;
}

/** The route parameter (already decoded by the router), else the query's `room`. */
export function roomTextOf(param: string | undefined, query: URLSearchParams): string {
  return param || query.get('room') || '';
}

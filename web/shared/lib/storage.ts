// Local storage that never throws: a failing read gives null, a failing write is skipped.

export function readText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage full or unavailable: the write is skipped
  }
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // unavailable: nothing to remove
  }
}

/** The parsed JSON under `key`, or null when absent or unparsable. */
export function readJson(key: string): unknown {
  const text = readText(key);
  if (text == null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

export function writeJson(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeText(key, text);
}

/** Every key that begins with `prefix` (none when storage cannot be read). */
export function keysStartingWith(prefix: string): string[] {
  const keys: string[] = [];
  try {
    const s = window.localStorage;
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null && k.startsWith(prefix)) keys.push(k);
    }
  } catch {
    return [];
  }
  return keys;
}

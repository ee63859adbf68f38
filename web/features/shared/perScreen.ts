// One object per mounted session screen, keyed by the screen's store and made from the screen's
// context (whose refs and entry-point wrappers stay the same for the screen's life). A feature's
// host and its slots share it.
import type { SessionContextValue } from '../../session/sessionContext';

export function perScreen<T>(make: (s: SessionContextValue) => T): (s: SessionContextValue) => T {
  const made = new WeakMap<object, T>();
  return (s) => {
    let v = made.get(s.store);
    if (v === undefined) {
      v = make(s);
      made.set(s.store, v);
    }
    return v;
  };
}

// Local-storage keys of what belongs to an account rather than to the phone: each account reads and
// writes its own entry, so that another account signed in on the same phone sees none of it.
import { readJson, readText, removeKey, writeText } from '../lib/storage';
import { USER_KEY, useAuthStore, type User } from './authStore';

/** The owner's name in keys: the user's id, "anon" while nobody is signed in. */
export const ownerOf = (user: Pick<User, 'id'> | null | undefined): string =>
  user && typeof user.id === 'string' && user.id ? user.id : 'anon';

export const currentOwner = (): string => ownerOf(useAuthStore.getState().user);

/** The entry of `base` that belongs to `owner`. */
export const keyOf = (base: string, owner: string): string => `${base}:${owner}`;

/** The entry of `base` that belongs to the account signed in now. */
export const ownKey = (base: string): string => keyOf(base, currentOwner());

/** The owner of the user record an older version left in storage, before anyone signs in or out. */
export function storedOwner(): string {
  const stored = readJson(USER_KEY);
  return ownerOf(stored && typeof stored === 'object' ? (stored as Pick<User, 'id'>) : null);
}

/**
 * Once at start: what an older version kept under `base` for whoever was signed in goes to the account
 * still signed in from it (unless that account has its own entry already). With nobody signed in it
 * is what a sign-out left behind for the next account, so it goes.
 */
export function adoptLegacyEntry(base: string, owner = storedOwner()): void {
  const legacy = readText(base);
  if (legacy === null) return;
  removeKey(base);
  if (owner === 'anon') return;
  const own = keyOf(base, owner);
  if (readText(own) === null) writeText(own, legacy);
}

/**
 * Calls `fn` whenever the account on this phone is left: every sign-out (the token cleared, whoever
 * cleared it) and a change from one signed-in account to another. Answers a function that stops.
 */
export function onAccountLeft(fn: () => void): () => void {
  return useAuthStore.subscribe((s, prev) => {
    const cleared = !s.accessToken && !!prev.accessToken;
    const before = ownerOf(prev.user);
    const after = ownerOf(s.user);
    if (cleared || (before !== 'anon' && after !== 'anon' && before !== after)) fn();
  });
}

/** Who a piece of work was started for: the owner, and which sign-in of the phone it was. */
export interface AccountStamp {
  owner: string;
  epoch: number;
}

export function stampAccount(): AccountStamp {
  const { user, accountEpoch } = useAuthStore.getState();
  return { owner: ownerOf(user), epoch: accountEpoch };
}

/** Whether the account a stamp names is still the one signed in, with no sign-out in between. */
export const stillSignedIn = (stamp: AccountStamp): boolean => {
  const now = stampAccount();
  return now.epoch === stamp.epoch && now.owner === stamp.owner;
};

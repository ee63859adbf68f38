// The signed-in state: the access token (kept in the credential store) and the user record.
import { create } from 'zustand';
import { readText, removeKey, writeJson, readJson } from '../lib/storage';
import { secureDelete, secureGet, secureSet } from './secureStore';

export const TOKEN_ENTRY = 'access';
export const USER_KEY = 'user';
/** Where older versions kept the token; moved into the credential store on first read. */
export const LEGACY_TOKEN_KEY = 'access';

export interface User {
  id: string;
  phone?: string | null;
  realnameStatus?: string | null;
  membershipTier?: string | null;
  membershipExpireAt?: string | null;
  displayName?: string;
  username?: string;
  email?: string;
  [key: string]: unknown;
}

export interface AuthState {
  accessToken: string | null;
  user: User | null;
  setSession(token: unknown, user: User | null): void;
  updateMembership(tier: string | null, expiry?: string | null): void;
  clear(): void;
  /**
   * Changes whenever the account on this phone is left: a sign-out, or another account signing in.
   * Whatever began before (a refresh, a request, its answer) must not act for the account after.
   */
  accountEpoch: number;
}

const isToken = (v: unknown): v is string => typeof v === 'string' && v !== '';
const isStoredToken = (v: unknown): v is string => isToken(v) && v !== 'undefined' && v !== 'null';

const userIdOf = (user: Pick<User, 'id'> | null | undefined): string | null =>
  user && typeof user.id === 'string' && user.id ? user.id : null;

/**
 * The credential-store entry: the token with the id of its user, so that a token the store kept when a
 * later write failed is never taken for another account's user record. An older version kept the bare
 * token (no user named).
 */
interface TokenEntry {
  token: string;
  userId?: string | null;
}

const entryText = (token: string, userId: string | null): string => JSON.stringify({ token, userId });

function readEntry(text: string | null): TokenEntry | null {
  if (!isStoredToken(text)) return null;
  if (!text.startsWith('{')) return { token: text };
  try {
    const v = JSON.parse(text) as { token?: unknown; userId?: unknown };
    if (!isStoredToken(v.token)) return null;
    return { token: v.token, userId: typeof v.userId === 'string' && v.userId ? v.userId : null };
  } catch {
    return null;
  }
}

// Writes run in order so that the last state change is the one the credential store keeps.
let writes: Promise<unknown> = Promise.resolve();
function persistToken(token: string | null, userId: string | null = null): void {
  writes = writes
    .catch(() => {})
    .then(() => (token ? secureSet(TOKEN_ENTRY, entryText(token, userId)) : secureDelete(TOKEN_ENTRY)))
    .catch(() => {
      // keeps the token in memory only
    });
}

/** Settles once every credential-store write issued so far has finished. */
export const flushTokenWrites = (): Promise<void> => writes.then(
  () => {},
  () => {},
);

export const useAuthStore = create<AuthState>((set, get) => ({
  accessToken: null,
  user: null,
  accountEpoch: 0,
  setSession(token, user) {
    if (!isToken(token)) {
      get().clear();
      return;
    }
    const { accountEpoch, user: before } = get();
    const changed = userIdOf(before) !== userIdOf(user);
    set({ accessToken: token, user, accountEpoch: changed ? accountEpoch + 1 : accountEpoch });
    persistToken(token, userIdOf(user));
    writeJson(USER_KEY, user);
  },
  updateMembership(tier, expiry) {
    const user = get().user;
    if (!user) return;
    const next = { ...user, membershipTier: tier, membershipExpireAt: expiry ?? null };
    set({ user: next });
    writeJson(USER_KEY, next);
  },
  clear() {
    set({ accessToken: null, user: null, accountEpoch: get().accountEpoch + 1 });
    persistToken(null);
    removeKey(USER_KEY);
    removeKey(LEGACY_TOKEN_KEY);
  },
}));

function storedUser(): User | null {
  const text = readText(USER_KEY);
  if (text == null || text === 'undefined') return null;
  const v = readJson(USER_KEY);
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as User) : null;
}

/**
 * Reads the stored token and user into the store; answers whether a token exists. A token kept for
 * another user than the stored record (a sign-out or a sign-in whose write the store refused) is none.
 */
export async function hydrateAuthFromStorage(): Promise<boolean> {
  const raw = readText(LEGACY_TOKEN_KEY);
  const legacy = isStoredToken(raw) ? raw : null;
  const user = storedUser();
  if (legacy) {
    try {
      await secureSet(TOKEN_ENTRY, entryText(legacy, userIdOf(user)));
      removeKey(LEGACY_TOKEN_KEY);
    } catch {
      // kept in local storage for the next start; used for this run
    }
  }
  let entry: TokenEntry | null = legacy ? { token: legacy } : null;
  try {
    entry = readEntry(await secureGet(TOKEN_ENTRY)) ?? entry;
  } catch {
    // a failing read counts as no token, unless the old entry supplied one
  }
  if (!entry) return false;
  if (entry.userId !== undefined && entry.userId !== userIdOf(user)) {
    persistToken(null);
    return false;
  }
  if (entry.token === useAuthStore.getState().accessToken) return true;
  useAuthStore.setState({ accessToken: entry.token, user });
  return true;
}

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
  /** Counts sign-outs: a refresh that started before one must not bring the token back. */
  signOuts: number;
}

const isToken = (v: unknown): v is string => typeof v === 'string' && v !== '';
const isStoredToken = (v: unknown): v is string => isToken(v) && v !== 'undefined' && v !== 'null';

// Writes run in order so that the last state change is the one the credential store keeps.
let writes: Promise<unknown> = Promise.resolve();
function persistToken(token: string | null): void {
  writes = writes
    .catch(() => {})
    .then(() => (token ? secureSet(TOKEN_ENTRY, token) : secureDelete(TOKEN_ENTRY)))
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
  signOuts: 0,
  setSession(token, user) {
    if (!isToken(token)) {
      set({ accessToken: null, user: null });
      persistToken(null);
      removeKey(USER_KEY);
      return;
    }
    set({ accessToken: token, user });
    persistToken(token);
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
    set({ accessToken: null, user: null, signOuts: get().signOuts + 1 });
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

/** Reads the stored token and user into the store; answers whether a token exists. */
export async function hydrateAuthFromStorage(): Promise<boolean> {
  const raw = readText(LEGACY_TOKEN_KEY);
  const legacy = isStoredToken(raw) ? raw : null;
  if (legacy) {
    try {
      await secureSet(TOKEN_ENTRY, legacy);
      removeKey(LEGACY_TOKEN_KEY);
    } catch {
      // kept in local storage for the next start; used for this run
    }
  }
  let token = legacy;
  try {
    const stored = await secureGet(TOKEN_ENTRY);
    if (isStoredToken(stored)) token = stored;
  } catch {
    // a failing read counts as no token, unless the old entry supplied one
  }
  const user = storedUser();
  if (!token) return false;
  if (token === useAuthStore.getState().accessToken) return true;
  useAuthStore.setState({ accessToken: token, user });
  return true;
}

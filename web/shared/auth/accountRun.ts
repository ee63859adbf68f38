// What a running session is keyed on: the signed-in account, not its access token. A refresh
// brings a new token of the same account; it changes nothing the peer sees (whoever needs the
// token reads it when it connects). Signing out, or another account, is a new run.
import { useRef } from 'react';
import { useAuthStore } from './authStore';

export interface AccountRun {
  /** null: signed out; '': signed in, account not known yet; else the user id. */
  account: string | null;
  run: number;
}

export function accountOf(token: string | null, userId: string | null): string | null {
  return token ? (userId ?? '') : null;
}

/** The run after a change of token or user: the same one unless the account changed. */
export function nextAccountRun(prev: AccountRun, token: string | null, userId: string | null): AccountRun {
  const account = accountOf(token, userId);
  if (account === prev.account) return prev;
  // an account that was not known yet becoming known, or the other way round, is the same sign-in
  if (account !== null && prev.account !== null && (account === '' || prev.account === '')) {
    return { account: account || prev.account, run: prev.run };
  }
  return { account, run: prev.run + 1 };
}

const userIdOf = (u: unknown): string | null => {
  const id = (u as { id?: unknown } | null)?.id;
  return typeof id === 'string' && id ? id : null;
};

/** A number that changes when the signed-in account does (signing out included), not on a refresh. */
export function useAccountRun(): number {
  const token = useAuthStore((s) => s.accessToken);
  const userId = useAuthStore((s) => userIdOf(s.user));
  const ref = useRef<AccountRun | null>(null);
  ref.current = nextAccountRun(ref.current ?? { account: accountOf(token, userId), run: 0 }, token, userId);
  return ref.current.run;
}

/** The access token in force now. */
export const currentToken = (): string | null => useAuthStore.getState().accessToken;

// Signing out. Of this phone: the service is told (with a token renewed once if it ran out, so
// that the service's refresh session ends too), and its answer does not matter. Of every device:
// only once the service confirmed it, or the user would believe the others are out.
import { ApiError, messageOfBody } from '../../shared/api/apiError';
import { api, refreshToken, unreachableError } from '../../shared/api/client';
import { stampAccount, stillSignedIn, type AccountStamp } from '../../shared/auth/accountKeys';
import { useAuthStore } from '../../shared/auth/authStore';

export const LOGOUT_PATH = '/api/auth/logout';
export const LOGOUT_ALL_PATH = '/api/auth/logout-all';

/**
 * Posts `path`; a 401 (a token that ran out) is answered by one refresh and a second post, while the
 * account that asked (`stamp`) is still signed in: never with the token of an account signed in since.
 */
async function postRenewingOnce(path: string, stamp: AccountStamp): Promise<void> {
  try {
    await api.post(path);
  } catch (e) {
    if (!(e instanceof ApiError && e.status === 401) || !stillSignedIn(stamp)) throw e;
    const outcome = await refreshToken();
    if (outcome.kind === 'unreachable') throw unreachableError(outcome.detail);
    if (outcome.kind !== 'renewed') throw e;
    await api.post(path);
  }
}

/**
 * Ends the account's sign-in on this phone, unless it ended already and another account signed in
 * since. A sign-in whose account was not known yet is ended in any case.
 */
const leave = (stamp: AccountStamp) => {
  if (stillSignedIn(stamp) || stamp.owner === 'anon') useAuthStore.getState().clear();
};

export async function signOut(): Promise<void> {
  const stamp = stampAccount();
  try {
    await postRenewingOnce(LOGOUT_PATH, stamp);
  } catch {
    // signed out locally all the same
  }
  leave(stamp);
}

/**
 * Signs every device of the account out, this phone last. Fails, and leaves this phone signed
 * in, unless the service confirmed; a token that expired meanwhile is refreshed once.
 */
export async function signOutEverywhere(): Promise<void> {
  const stamp = stampAccount();
  await postRenewingOnce(LOGOUT_ALL_PATH, stamp);
  leave(stamp);
}

/** Why signing out everywhere failed, for the user: the other devices are still signed in. */
export function signOutEverywhereFailure(e: unknown): string {
  const reason =
    e instanceof ApiError && e.status === 0
      ? '无法连接服务器，请检查网络'
      : e instanceof ApiError && e.status === 401
        ? '登录已失效，请重新登录后再试'
        : e instanceof ApiError
          ? messageOfBody(e.body) ?? (e.status >= 500 ? `服务暂时不可用（${e.status}）` : e.message)
          : '服务暂时不可用';
  return `未能退出所有设备：${reason}。其他设备仍保持登录。`;
}

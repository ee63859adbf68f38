// Signing out. Of this phone: the service is told (with a token renewed once if it ran out, so
// that the service's refresh session ends too), and its answer does not matter. Of every device:
// only once the service confirmed it, or the user would believe the others are out.
import { ApiError, messageOfBody } from '../../shared/api/apiError';
import { api, refreshToken, unreachableError } from '../../shared/api/client';
import { useAuthStore } from '../../shared/auth/authStore';

export const LOGOUT_PATH = '/api/auth/logout';
export const LOGOUT_ALL_PATH = '/api/auth/logout-all';

/** Posts `path`; a 401 (a token that ran out) is answered by one refresh and a second post. */
async function postRenewingOnce(path: string): Promise<void> {
  try {
    await api.post(path);
  } catch (e) {
    if (!(e instanceof ApiError && e.status === 401)) throw e;
    const outcome = await refreshToken();
    if (outcome.kind === 'unreachable') throw unreachableError(outcome.detail);
    if (outcome.kind !== 'renewed') throw e;
    await api.post(path);
  }
}

export async function signOut(): Promise<void> {
  try {
    await postRenewingOnce(LOGOUT_PATH);
  } catch {
    // signed out locally all the same
  }
  useAuthStore.getState().clear();
}

/**
 * Signs every device of the account out, this phone last. Fails, and leaves this phone signed
 * in, unless the service confirmed; a token that expired meanwhile is refreshed once.
 */
export async function signOutEverywhere(): Promise<void> {
  await postRenewingOnce(LOGOUT_ALL_PATH);
  useAuthStore.getState().clear();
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

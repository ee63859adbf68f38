// Signing out. Of this phone: the service is told, and its answer does not matter. Of every
// device: only once the service confirmed it, or the user would believe the others are out.
import { ApiError, messageOfBody } from '../../shared/api/apiError';
import { api, proactiveTokenRefresh } from '../../shared/api/client';
import { useAuthStore } from '../../shared/auth/authStore';
import { forgetLocalMessages } from '../../shared/messages/localMessages';

export const LOGOUT_PATH = '/api/auth/logout';
export const LOGOUT_ALL_PATH = '/api/auth/logout-all';

/** What a sign-out the user asked for leaves behind of the account on this phone: nothing. */
function forgetAccount(): void {
  forgetLocalMessages();
  useAuthStore.getState().clear();
}

export async function signOut(): Promise<void> {
  try {
    await api.post(LOGOUT_PATH);
  } catch {
    // signed out locally all the same
  }
  forgetAccount();
}

/**
 * Signs every device of the account out, this phone last. Fails, and leaves this phone signed
 * in, unless the service confirmed; a token that expired meanwhile is refreshed once.
 */
export async function signOutEverywhere(): Promise<void> {
  try {
    await api.post(LOGOUT_ALL_PATH);
  } catch (e) {
    if (!(e instanceof ApiError && e.status === 401) || !(await proactiveTokenRefresh())) throw e;
    await api.post(LOGOUT_ALL_PATH);
  }
  forgetAccount();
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

// The signed-in period: one refresh when it begins, then every 600 s and whenever the page becomes visible.
import { useAuthStore } from '../../shared/auth/authStore';

export const TOKEN_REFRESH_MS = 600_000;

export interface PeriodDeps {
  refresh(): Promise<boolean>;
  refreshProfile(): Promise<void>;
}

/** Watches the auth store; answers a function that stops watching. */
export function watchSignedInPeriods(deps: PeriodDeps): () => void {
  let endPeriod: (() => void) | null = null;

  const refreshThenProfile = () => {
    deps
      .refresh()
      .then((ok) => (ok ? deps.refreshProfile() : undefined))
      .catch(() => {});
  };

  const begin = () => {
    refreshThenProfile();
    const timer = setInterval(() => {
      deps.refresh().catch(() => {});
    }, TOKEN_REFRESH_MS);
    const onVisibility = () => {
      if (document.visibilityState === 'visible') refreshThenProfile();
    };
    document.addEventListener('visibilitychange', onVisibility);
    endPeriod = () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
      endPeriod = null;
    };
  };

  if (useAuthStore.getState().accessToken) begin();
  const unsubscribe = useAuthStore.subscribe((state, prev) => {
    if (state.accessToken && !prev.accessToken) begin();
    else if (!state.accessToken && prev.accessToken) endPeriod?.();
  });
  return () => {
    unsubscribe();
    endPeriod?.();
  };
}

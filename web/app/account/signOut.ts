// Signing out: tell the service (its failure is ignored), then forget the session here.
import { api } from '../api/client';
import { useAuthStore } from '../auth/authStore';

export async function signOut(path: '/api/auth/logout' | '/api/auth/logout-all'): Promise<void> {
  try {
    await api.post(path);
  } catch {
    // signed out locally all the same
  }
  useAuthStore.getState().clear();
}

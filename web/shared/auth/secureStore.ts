// The platform's protected credential store, through the native secure_store_* commands.
import { secureStoreDelete, secureStoreGet, secureStoreSet } from '../platform/commands';

export function secureGet(key: string): Promise<string | null> {
  return secureStoreGet(key);
}

export async function secureSet(key: string, value: string): Promise<void> {
  await secureStoreSet(key, value);
}

export async function secureDelete(key: string): Promise<void> {
  await secureStoreDelete(key);
}

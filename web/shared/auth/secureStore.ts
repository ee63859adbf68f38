// The platform's protected credential store, through the native secure_store_* commands.
import { invoke } from '../platform/bridge';

export function secureGet(key: string): Promise<string | null> {
  return invoke<string | null>('secure_store_get', { key });
}

export function secureSet(key: string, value: string): Promise<void> {
  return invoke<void>('secure_store_set', { key, value });
}

export function secureDelete(key: string): Promise<void> {
  return invoke<void>('secure_store_delete', { key });
}

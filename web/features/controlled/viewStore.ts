// A small observable record for the page to render from (useSyncExternalStore).
import { prependLog } from './pageLog';

export class ViewStore<T extends { log: string[] }> {
  private listeners = new Set<() => void>();

  constructor(private state: T) {}

  get = (): T => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  set(patch: Partial<T>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  log(message: string): void {
    console.log(`[controlled] ${message}`);
    this.set({ log: prependLog(this.state.log, message) } as Partial<T>);
  }
}

// One native command: its name written once, its payload and answer typed. Every command made here
// is listed, so the list can be held against the native core's own table.
import { invoke, type InvokeOptions } from '../bridge';

/** The bridge call a command goes through: the page's bridge, or a stand-in a module was given. */
export type Call = <T>(cmd: string, payload: Record<string, unknown>, options?: InvokeOptions) => Promise<T>;

/** A command call; `options` replace the command's own for this call. */
export type Command<P, A> = (payload: P, call?: Call, options?: InvokeOptions) => Promise<A>;

const names: string[] = [];

export function nativeCommand<P extends Record<string, unknown>, A>(name: string, options?: InvokeOptions): Command<P, A> {
  names.push(name);
  return (payload, call = invoke, own = options) => (own ? call<A>(name, payload, own) : call<A>(name, payload));
}

/** The names of every command made so far, in order. */
export const nativeCommandNames = (): readonly string[] => names;

/** The answer, or null on any failure (no bridge included). */
export async function orNull<T>(answer: () => Promise<T>): Promise<T | null> {
  try {
    return await answer();
  } catch {
    return null;
  }
}

// The one way the page reaches native code: the object the host injects before any page script.

export interface InvokeOptions {
  /**
   * Byte results as bytes: on the fast path the call goes as a binary message and its byte
   * results come back as Uint8Arrays; elsewhere they stay base64 text.
   */
  binary?: boolean;
  /**
   * On the fast path, a call with a large payload that may be answered out of order with other
   * calls (opening a received picture): it goes on a socket of its own, so that small calls never
   * wait behind its bytes.
   */
  bulk?: boolean;
}

/**
 * The host's object. Byte values (typed arrays) in a payload travel as bytes on the fast path
 * and as base64 text on the other paths.
 */
export interface InvokeBridge {
  invoke(cmd: string, payload?: unknown, options?: InvokeOptions): Promise<unknown>;
}

declare global {
  interface Window {
    __TELVANE_IPC__?: InvokeBridge;
  }
}

function bridge(): InvokeBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TELVANE_IPC__;
}

export function hasInvokeBridge(): boolean {
  return typeof bridge()?.invoke === 'function';
}

/** Calls a native command; rejects with the command's error text. */
export function invoke<T = unknown>(cmd: string, payload: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new Error('invoke bridge unavailable'));
  return (options ? b.invoke(cmd, payload, options) : b.invoke(cmd, payload)) as Promise<T>;
}

/** Like invoke, but answers null without a bridge or on any failure. */
export async function invokeOrNull<T = unknown>(
  cmd: string,
  payload: Record<string, unknown> = {},
): Promise<T | null> {
  if (!hasInvokeBridge()) return null;
  try {
    return await invoke<T>(cmd, payload);
  } catch {
    return null;
  }
}

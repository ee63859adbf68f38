// The home page's background work while a token is held: heartbeat, re-registration, roster and unread polls.

export const deviceTiming = Object.freeze({ heartbeatMs: 60_000, reRegisterEveryN: 3, rosterPollMs: 20_000 });
export const UNREAD_POLL_MS = 30_000;

export interface HomeTasks {
  heartbeat(): Promise<unknown>;
  /** getDeviceInfo + registerDevice (failure ignored), then the roster refresh. */
  reRegister(): Promise<unknown>;
  roster(): Promise<unknown>;
  unread(): Promise<unknown>;
}

const visible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';
const quietly = (p: () => Promise<unknown>) => {
  try {
    p().catch(() => {});
  } catch {
    // background work fails silently
  }
};

/** Starts the timers and listeners; answers a function that stops them all. */
export function startHomeSchedule(tasks: HomeTasks): () => void {
  let beats = 0;
  const heartbeat = setInterval(() => {
    if (!visible()) return;
    beats += 1;
    quietly(tasks.heartbeat);
    if (beats % deviceTiming.reRegisterEveryN === 0) quietly(tasks.reRegister);
  }, deviceTiming.heartbeatMs);
  const roster = setInterval(() => {
    if (visible()) quietly(tasks.roster);
  }, deviceTiming.rosterPollMs);
  quietly(tasks.unread);
  const unread = setInterval(() => {
    if (visible()) quietly(tasks.unread);
  }, UNREAD_POLL_MS);
  const onFocus = () => quietly(tasks.reRegister);
  const onVisibility = () => {
    if (visible()) quietly(tasks.reRegister);
  };
  window.addEventListener('focus', onFocus);
  document.addEventListener('visibilitychange', onVisibility);
  return () => {
    clearInterval(heartbeat);
    clearInterval(roster);
    clearInterval(unread);
    window.removeEventListener('focus', onFocus);
    document.removeEventListener('visibilitychange', onVisibility);
  };
}

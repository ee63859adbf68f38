import { describe, expect, it, vi } from 'vitest';
import { fakeSession } from './testing/fakeSession';
import { toggleMicUplink } from './useSessionController';

// Either half of readiness missing alone keeps the microphone off (the switch's other paths are in
// sessionController.test.tsx).
describe('microphone switch before the session is ready', () => {
  it.each([
    ['"ctrl" not open', false, true],
    ['key exchange not done', true, false],
  ])('%s: tells the connection is not ready and asks for no capture', async (_name, chOpen, kexDone) => {
    const ref = <T,>(current: T) => ({ current });
    const s = fakeSession({ chOpenRef: ref(chOpen), kexDoneRef: ref(kexDone) } as never);
    const start = vi.fn(async () => undefined);
    s.entries.provide({ startMicUplink: start });
    await toggleMicUplink(s.value);
    expect(s.toasts).toEqual(['连接未就绪，无法开启语音']);
    expect(start).not.toHaveBeenCalled();
    expect(s.store.getState().micOn).toBe(false);
  });
});

describe('the microphone switch while capture is asked for', () => {
  it('a second tap during the permission prompt starts nothing more and shows no failure', async () => {
    const ref = <T,>(current: T) => ({ current });
    const s = fakeSession({ chOpenRef: ref(true), kexDoneRef: ref(true) } as never);
    let grant: () => void = () => {};
    const start = vi.fn(() => new Promise<void>((r) => (grant = r)));
    s.entries.provide({ startMicUplink: start });
    const first = toggleMicUplink(s.value);
    await toggleMicUplink(s.value);
    grant();
    await first;
    expect(start).toHaveBeenCalledTimes(1);
    expect(s.toasts).toEqual(['麦克风已开启 · 对方可听到你说话']);
    expect(s.store.getState().micOn).toBe(true);
  });
});

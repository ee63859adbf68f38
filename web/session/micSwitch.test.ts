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

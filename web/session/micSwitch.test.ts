import { describe, expect, it, vi } from 'vitest';
import { fakeSession } from '../media/testing/fakeSession';
import { toggleMicUplink } from './useSessionController';

function setup(o: { chOpen?: boolean; kexDone?: boolean; micOn?: boolean; start?: (send: (f: Uint8Array) => boolean) => Promise<void> } = {}) {
  const ref = <T,>(current: T) => ({ current });
  const media: Uint8Array[] = [];
  const ctrl: Uint8Array[] = [];
  let mediaOpen = true;
  const f = fakeSession({
    chOpenRef: ref(o.chOpen ?? true),
    kexDoneRef: ref(o.kexDone ?? true),
    sendMediaFrame: (b: Uint8Array) => mediaOpen && media.push(b) > 0,
    sendFrame: (b: Uint8Array) => ctrl.push(b) > 0,
  } as never);
  const start = vi.fn(o.start ?? (async () => undefined));
  const stop = vi.fn();
  f.entries.provide({ startMicUplink: start, stopMicUplink: stop });
  f.store.setState({ micOn: o.micOn ?? false });
  return { ...f, start, stop, media, ctrl, closeMedia: () => (mediaOpen = false) };
}

describe('microphone switch', () => {
  it.each([
    ['ctrl not open', { chOpen: false }],
    ['key exchange not done', { kexDone: false }],
  ])('%s: tells the connection is not ready and asks for no capture', async (_name, o) => {
    const s = setup(o);
    await toggleMicUplink(s.value);
    expect(s.toasts).toEqual(['连接未就绪，无法开启语音']);
    expect(s.start).not.toHaveBeenCalled();
    expect(s.store.getState().micOn).toBe(false);
  });

  it('switches on, sends on the media channel and falls back to "ctrl" when it refuses', async () => {
    const s = setup();
    await toggleMicUplink(s.value);
    expect(s.toasts).toEqual(['麦克风已开启 · 对方可听到你说话']);
    expect(s.store.getState().micOn).toBe(true);
    const send = s.start.mock.calls[0][0];
    expect(send(new Uint8Array([1]))).toBe(true);
    s.closeMedia();
    expect(send(new Uint8Array([2]))).toBe(true);
    expect([s.media.length, s.ctrl.length]).toEqual([1, 1]);
  });

  it('switches off when on', async () => {
    const s = setup({ micOn: true });
    await toggleMicUplink(s.value);
    expect(s.stop).toHaveBeenCalledTimes(1);
    expect(s.store.getState().micOn).toBe(false);
    expect(s.toasts).toEqual(['麦克风已关闭']);
  });

  it.each([
    [Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }), '无法打开麦克风: Permission denied'],
    [new Error('Web Audio API unavailable'), '无法打开麦克风: Web Audio API unavailable'],
  ])('a refused capture stays off: %s', async (err, toast) => {
    const s = setup({ start: () => Promise.reject(err) });
    await toggleMicUplink(s.value);
    expect(s.toasts).toEqual([toast]);
    expect(s.store.getState().micOn).toBe(false);
  });
});

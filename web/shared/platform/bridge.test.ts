// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { hasInvokeBridge, invoke, invokeOrNull } from './bridge';

afterEach(() => {
  delete window.__TELVANE_IPC__;
});

describe('bridge', () => {
  it('reports a missing bridge and answers null without one', async () => {
    expect(hasInvokeBridge()).toBe(false);
    expect(await invokeOrNull('greet', { name: 'x' })).toBeNull();
    await expect(invoke('greet')).rejects.toThrow('invoke bridge unavailable');
  });

  it('passes calls through and turns failures into null for invokeOrNull', async () => {
    const calls: Array<[string, unknown]> = [];
    window.__TELVANE_IPC__ = {
      invoke: (cmd, payload) => {
        calls.push([cmd, payload]);
        return cmd === 'greet' ? Promise.resolve('hi') : Promise.reject('Command nope not found');
      },
    };
    expect(hasInvokeBridge()).toBe(true);
    expect(await invoke('greet', { name: 'x' })).toBe('hi');
    expect(await invokeOrNull('nope')).toBeNull();
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    expect(calls).toEqual([
      ['greet', { name: 'x' }],
      ['nope', {}],
      ['nope', {}],
    ]);
  });
});

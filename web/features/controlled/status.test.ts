// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { isWaitingRoomId } from './room';
import {
  CANNOT_ENABLE_HERE,
  describeControlledStatus,
  loadControlledStatus,
  readControlledModePref,
  setControlledEnabled,
  startControlledCapture,
} from './status';
import { installFakeNative, nativeStatus } from './testing/fakes';

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__TELVANE_IPC__;
});

describe('status functions', () => {
  it('fall back to the page default without the native side', async () => {
    expect(await loadControlledStatus()).toEqual({
      enabled: false,
      platformSupported: false,
      platform: 'web',
      captureReady: false,
      a11yReady: false,
      captureRunning: false,
      lastError: '浏览器环境无被控能力',
      lastFrame: null,
      pendingGestures: 0,
      milestone: 'M7-capture-a11y',
    });
    expect(await startControlledCapture(true)).toBeNull();
  });

  it('a refused enable keeps the preference and answers the default with its own message', async () => {
    const native = installFakeNative();
    const s = await setControlledEnabled(true);
    expect(readControlledModePref()).toBe(true);
    expect(native.of('controlled_set_enabled')).toEqual([{ enabled: true }]);
    expect(s).toMatchObject({ enabled: true, platform: 'web', lastError: CANNOT_ENABLE_HERE });
    expect((await setControlledEnabled(false)).platform).toBe('ios');
    expect(localStorage.getItem('dravik/controlledModeEnabled')).toBe('0');
  });

  it('reads the native status, and an answer that is no record as the default', async () => {
    installFakeNative({ controlled_get_status: () => nativeStatus({ pendingGestures: 3, lastError: 'x' }) });
    expect(await loadControlledStatus()).toMatchObject({ platform: 'ios', pendingGestures: 3, lastError: 'x' });
    installFakeNative({ controlled_get_status: () => [] });
    expect((await loadControlledStatus()).platform).toBe('web');
  });

  it.each([
    [{ platformSupported: false, platform: 'ios' }, 'iOS 仅支持查看（M9），无法注入输入'],
    [{ platformSupported: false, platform: 'web' }, '仅 Android 支持完整被控'],
    [{ platformSupported: true, enabled: false }, '已关闭'],
    [{ platformSupported: true, enabled: true }, '待录屏授权 · 待开无障碍'],
    [{ platformSupported: true, enabled: true, captureReady: true, a11yReady: true, captureRunning: true }, '录屏已授权 · 无障碍已开 · 采集中'],
  ])('describes %j as %s', (patch, text) => {
    expect(describeControlledStatus(nativeStatus(patch))).toBe(text);
  });
});

describe('room text', () => {
  it.each([
    ['', true],
    ['pending', true],
    ['WAIT', true],
    ['ctrl-wait-1', true],
    ['ctrl-local', true],
    ['ctrl-' + 'x'.repeat(42), true],
    ['ctrl-' + 'x'.repeat(43), false],
    ['ctrl-wait' + 'x'.repeat(60), true],
    ['room-abc', false],
  ])('%s waits: %s', (room, waits) => {
    expect(isWaitingRoomId(room)).toBe(waits);
  });
});

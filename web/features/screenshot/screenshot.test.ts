// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../shared/testing/fakeBridge';
import { captureScreenshot } from './screenshot';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 2, 3, 4, 5));
});
afterEach(() => vi.useRealTimers());

it('saves the captured picture as screenshot_<local time>.png, or shows why it could not', async () => {
  const bridge = installFakeBridge({ screenshot_save: (p) => `/home/u/Documents/Telvane-Screenshots/${p.filename}` });
  const toasts: string[] = [];
  const errs: string[] = [];
  const sink = { captureFrame: () => 'data:image/png;base64,AAAA' };
  expect(await captureScreenshot(sink, (t) => toasts.push(t), (e) => errs.push(e))).toBe(true);
  expect(bridge.argsOf('screenshot_save')).toEqual([
    { filename: 'screenshot_20260102_030405.png', base64Png: 'data:image/png;base64,AAAA' },
  ]);
  expect(toasts).toEqual(['截图已保存']);

  expect(await captureScreenshot({ captureFrame: () => null }, () => {}, () => {})).toBe(false);
  expect(await captureScreenshot(null, () => {}, () => {})).toBe(false);
  expect(bridge.calls).toHaveLength(1);

  bridge.handlers.screenshot_save = () => {
    throw '写入截图文件失败: Permission denied';
  };
  await captureScreenshot(sink, () => {}, (e) => errs.push(e));
  expect(errs).toEqual(['截图保存失败: 写入截图文件失败: Permission denied']);
});

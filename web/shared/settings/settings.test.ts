// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { saveForceRelayPref, loadForceRelayPref } from './relayPref';
import {
  readAdaptiveQuality,
  readAllowHighFps,
  readAutoClipboard,
  readBoolSetting,
  readBottomBarVisible,
  readForceRelay,
  readFrameRate,
  readQuality,
  readResolutionMode,
  readShowLocalCursor,
  readShowMouseButtons,
  readTouchMode,
  settingKeys,
  writeBoolSetting,
} from './settings';
import { readDoubleClickMs, readPointerSensitivity, readSmartMouse } from './touch';

beforeEach(() => localStorage.clear());

const set = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
};

describe('settings readers', () => {
  it.each<[string, Record<string, string>, () => unknown, unknown]>([
    ['quality absent', {}, readQuality, 'auto'],
    ['quality empty', { 'dravik/quality': '' }, readQuality, 'auto'],
    ['quality as stored', { 'dravik/quality': 'hd' }, readQuality, 'hd'],
    ['frame rate abc', { 'dravik/frameRate': 'abc' }, readFrameRate, 60],
    ['frame rate 0', { 'dravik/frameRate': '0' }, readFrameRate, 60],
    ['frame rate 30', { 'dravik/frameRate': '30' }, readFrameRate, 30],
    ['resolution 720p', { 'dravik/resolutionMode': '720p' }, readResolutionMode, '1280x720'],
    ['resolution 480p', { 'dravik/resolutionMode': '480p' }, readResolutionMode, '854x480'],
    ['resolution native', { 'dravik/resolutionMode': 'native' }, readResolutionMode, 'native'],
    ['resolution absent', {}, readResolutionMode, 'follow'],
    ['resolution named like an object member', { 'dravik/resolutionMode': 'constructor' }, readResolutionMode, 'constructor'],
    ['adaptive off', { 'dravik/adaptiveQuality': 'off' }, readAdaptiveQuality, false],
    ['adaptive maybe', { 'dravik/adaptiveQuality': 'maybe' }, readAdaptiveQuality, true],
    ['clipboard 0', { 'dravik/autoClipboard': '0' }, readAutoClipboard, false],
    ['high fps false', { 'dravik/allowHighFps': 'false' }, readAllowHighFps, false],
    ['relay on', { 'dravik/forceRelay': 'on' }, readForceRelay, true],
    ['relay absent', {}, readForceRelay, false],
    // only the exact forms count: the session set-up asks for relay only on exactly "true"
    ['relay TRUE', { 'dravik/forceRelay': 'TRUE' }, readForceRelay, false],
    ['relay spaced', { 'dravik/forceRelay': ' true' }, readForceRelay, false],
    ['clipboard OFF', { 'dravik/autoClipboard': 'OFF' }, readAutoClipboard, true],
    ['touch mode pointer', { 'dravik/touchMode': 'pointer' }, readTouchMode, 'pointer'],
    ['touch mode other', { 'dravik/touchMode': 'mouse' }, readTouchMode, 'direct'],
    ['cursor false without user choice', { 'dravik/showLocalCursor': 'false' }, readShowLocalCursor, true],
    [
      'cursor false by the user',
      { 'dravik/showLocalCursor': 'false', 'dravik/showLocalCursorUser': '1' },
      readShowLocalCursor,
      false,
    ],
    ['mouse buttons 1', { 'dravik/showMouseButtons': '1' }, readShowMouseButtons, false],
    ['mouse buttons true', { 'dravik/showMouseButtons': 'true' }, readShowMouseButtons, true],
    ['bottom bar absent, intensity 2', { 'dravik/minimalIntensity': '2' }, readBottomBarVisible, false],
    ['bottom bar absent, intensity 1', { 'dravik/minimalIntensity': '1' }, readBottomBarVisible, true],
    ['bottom bar 1', { 'dravik/bottomBarVisible': '1' }, readBottomBarVisible, false],
    ['bottom bar true', { 'dravik/bottomBarVisible': 'true', 'dravik/minimalIntensity': '2' }, readBottomBarVisible, true],
    ['pointer sensitivity clamped', { 'dravik/pointerSensitivity': '9' }, readPointerSensitivity, 4],
    ['double click clamped', { 'dravik/doubleClickMs': '100' }, readDoubleClickMs, 250],
    ['double click junk', { 'dravik/doubleClickMs': 'x' }, readDoubleClickMs, 380],
    ['smart mouse junk', { 'dravik/smartMouse': '0' }, readSmartMouse, true],
    ['smart mouse false', { 'dravik/smartMouse': 'false' }, readSmartMouse, false],
  ])('%s', (_name, stored, read, expected) => {
    set(stored);
    expect(read()).toEqual(expected);
  });

  it('reads "1"/"0" and "true"/"false" alike and writes "1"/"0"', () => {
    writeBoolSetting(settingKeys.autoClipboard, false);
    expect(localStorage.getItem('dravik/autoClipboard')).toBe('0');
    expect(readBoolSetting('dravik/autoClipboard', true)).toBe(false);
    set({ 'dravik/autoClipboard': 'true' });
    expect(readBoolSetting('dravik/autoClipboard', false)).toBe(true);
  });

  it('always writes force relay as "true" or "false"', () => {
    saveForceRelayPref(true);
    expect(localStorage.getItem('dravik/forceRelay')).toBe('true');
    expect(loadForceRelayPref()).toBe(true);
    saveForceRelayPref(false);
    expect(localStorage.getItem('dravik/forceRelay')).toBe('false');
  });

  it('gives defaults when storage throws', () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect([readFrameRate(), readAdaptiveQuality(), readTouchMode()]).toEqual([60, true, 'direct']);
    spy.mockRestore();
  });
});

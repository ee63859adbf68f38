// @vitest-environment jsdom
import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '../../shared/testing/render';
import { resetDeviceInfoForTests } from '../../shared/device/identity';
import { fakeApi, type FakeApi } from '../testing/fakeApi';
import { defaultControlledStatus, describeControlledStatus, type ControlledStatus } from './controlledStatus';
import { clearFileErrorLog, FILE_ERROR_LOG_KEY, inboxModeText, readFileErrorLog, writeFileInboxMode } from '../../shared/settings/fileErrorLog';
import { probeTurnHealth } from '../../media/turnHealth';
import { readFileInboxMode } from '../../shared/settings/settings';
import { errorLogLines, loadSelfDevice, openingControlledStatus, relayLine, saveDeviceName, setPermission, toggleControlledMode } from './settingsActions';
import { ShortcutsTab } from './ShortcutsTab';
import { readTouchSettings, writeTouchSettings } from '../../shared/settings/touch';
import { ownKey } from '../../shared/auth/accountKeys';

const FP = 'm-phonefingerprint';
let api: FakeApi;

beforeEach(() => {
  localStorage.clear();
  resetDeviceInfoForTests();
  localStorage.setItem('local:hwFingerprint', FP);
  api = fakeApi({
    'GET /api/devices': [200, { items: [{ id: 'd-pc', hwFingerprint: 'hw-pc' }, { id: 'd-me', hwFingerprint: FP, allowStrangerAssist: true }] }],
    'PATCH /api/devices/d-me': [200, null],
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__TELVANE_IPC__;
});

describe('device name and permissions', () => {
  it('a blank name is refused and nothing is sent', async () => {
    await expect(saveDeviceName('   ', 'd-me')).rejects.toThrow('设备名称不能为空');
    expect(api.seen).toEqual([]);
  });

  it('150 characters: the phone keeps 100, the service gets all', async () => {
    const name = 'x'.repeat(150);
    await saveDeviceName(` ${name} `, 'd-me');
    expect(localStorage.getItem('local:deviceName')).toBe('x'.repeat(100));
    expect(api.bodies).toEqual([{ deviceName: name }]);
  });

  it('finds this phone by its fingerprint; a missing permission counts as false', async () => {
    expect(await loadSelfDevice()).toEqual({ id: 'd-me', allowSameAccountControl: false, allowStrangerAssist: true });
    expect(api.seen).toEqual(['GET /api/devices?page=1&pageSize=50']);
  });

  it('a phone outside the first 50 devices stays unknown and the name is kept on the phone only', async () => {
    api.routes['GET /api/devices'] = [200, { items: [{ id: 'd-pc', hwFingerprint: 'hw-pc' }] }];
    const self = await loadSelfDevice();
    expect(self).toBeNull();
    await saveDeviceName('手机', self?.id ?? null);
    expect(localStorage.getItem('local:deviceName')).toBe('手机');
    expect(api.seen).toEqual(['GET /api/devices?page=1&pageSize=50']);
  });

  it('a permission change sends exactly one field', async () => {
    await setPermission('d-me', 'allowSameAccountControl', true);
    expect(api.seen).toEqual(['PATCH /api/devices/d-me']);
    expect(api.bodies).toEqual([{ allowSameAccountControl: true }]);
  });
});

describe('controlled mode switch', () => {
  const native = (answers: Record<string, (p: Record<string, unknown>) => unknown>) => {
    const calls: string[] = [];
    window.__TELVANE_IPC__ = {
      invoke: async (cmd, p) => {
        calls.push(`${cmd} ${JSON.stringify(p)}`);
        const f = answers[cmd];
        if (!f) throw `Command ${cmd} not found`;
        return f((p ?? {}) as Record<string, unknown>);
      },
    };
    return calls;
  };
  const status = (over: Partial<ControlledStatus>): ControlledStatus => ({ ...defaultControlledStatus(), platform: 'ios', ...over });

  it('on this phone turning on is refused and the refusal is the message', async () => {
    const calls = native({
      controlled_set_enabled: () => {
        throw '当前平台 (ios) 不支持完整被控；iOS 见 M9 仅查看';
      },
    });
    const r = await toggleControlledMode(status({ enabled: false }));
    expect(calls).toEqual(['controlled_set_enabled {"enabled":true}']);
    expect(localStorage.getItem('dravik/controlledModeEnabled')).toBe('1');
    expect(r).toMatchObject({ ok: false, message: '当前环境无法开启被控（需 Android 真机 App）' });
  });

  it('turning off stops capture and says so', async () => {
    const calls = native({
      controlled_set_enabled: () => status({ enabled: false }),
      controlled_start_capture: () => {
        throw '请先开启被控模式';
      },
    });
    const r = await toggleControlledMode(status({ enabled: true }));
    expect(calls).toEqual(['controlled_set_enabled {"enabled":false}', 'controlled_start_capture {"start":false}']);
    expect(r).toMatchObject({ ok: true, message: '已关闭被控模式', status: { enabled: false } });
    expect(localStorage.getItem('dravik/controlledModeEnabled')).toBe('0');
  });

  it('on a supported platform turning on starts capture', async () => {
    native({
      controlled_set_enabled: () => status({ enabled: true, platformSupported: true, platform: 'android' }),
      controlled_start_capture: () => status({ enabled: true, platformSupported: true, captureRunning: true }),
    });
    const r = await toggleControlledMode(status({ enabled: false, platformSupported: true }));
    expect(r.status.captureRunning).toBe(true);
    expect(r.message).toBe('已开启被控模式。请在系统设置中开启「Telvane」无障碍，并允许录屏授权。');
  });

  it('opening re-enables the mode asked for last only where it is supported', async () => {
    localStorage.setItem('dravik/controlledModeEnabled', '1');
    const calls = native({ controlled_get_status: () => status({ enabled: false }) });
    expect((await openingControlledStatus()).enabled).toBe(false);
    expect(calls).toEqual(['controlled_get_status {}']);
    native({
      controlled_get_status: () => status({ enabled: false, platformSupported: true }),
      controlled_set_enabled: () => status({ enabled: true, platformSupported: true }),
    });
    expect((await openingControlledStatus()).enabled).toBe(true);
  });

  it.each([
    [{ platformSupported: false, platform: 'ios' }, 'iOS 仅支持查看（M9），无法注入输入'],
    [{ platformSupported: false, platform: 'web' }, '仅 Android 支持完整被控'],
    [{ platformSupported: true, enabled: false }, '已关闭'],
    [{ platformSupported: true, enabled: true, captureReady: true, captureRunning: true }, '录屏已授权 · 待开无障碍 · 采集中'],
  ])('describes %j as %s', (over, text) => expect(describeControlledStatus(status(over))).toBe(text));

  it('without the native side the default status says so', () => {
    expect(defaultControlledStatus()).toMatchObject({ enabled: false, platform: 'web', lastError: '浏览器环境无被控能力' });
  });
});

describe('relay test line', () => {
  it.each([
    [[], '⚠️ 中转未配置 · 服务器未返回 TURN 地址，跨网远控可能不稳定'],
    [[{ urls: 'turn:ok.test:3478' }], '✅ 中转就绪 · 1 条地址 · ok.test · 7ms · API http://127.0.0.1:8080'],
  ])('servers %j read %s', async (servers, line) => {
    let t = 100;
    const r = await probeTurnHealth({ getIceServers: async () => servers, forceRelay: () => false, now: () => (t += 7) - 7 });
    expect(relayLine(r)).toBe(line);
  });

  it('a result without detail shows only the mark and the summary', () => {
    expect(relayLine({ ok: false, summary: '中转检测失败', detail: '', urlCount: 0, hosts: [], latencyMs: 1, forceRelay: false })).toBe('⚠️ 中转检测失败');
  });
});

describe('files and touch settings', () => {
  it('choosing the private folder stores "appdata" and names it at once', () => {
    writeFileInboxMode('appdata');
    expect(localStorage.getItem('mobile:file-inbox-mode')).toBe('appdata');
    expect(inboxModeText(readFileInboxMode())).toBe('AppData/Telvane-Inbox');
    writeFileInboxMode('download');
    expect(inboxModeText(readFileInboxMode())).toBe('本机收件箱（优先）');
  });

  it('the error log shows at most 12 lines with phase labels', () => {
    const log = Array.from({ length: 15 }, (_, i) => ({ ts: i, phase: ['receive', 'resume', 'weird', 'toString'][i % 4], message: `m${i}`, ...(i === 0 ? { fileName: 'a.txt' } : {}) }));
    localStorage.setItem(ownKey(FILE_ERROR_LOG_KEY), JSON.stringify([...log, { ts: 'x', message: 'bad' }]));
    const lines = errorLogLines(readFileErrorLog());
    expect(lines).toHaveLength(12);
    expect(lines.slice(0, 4)).toEqual(['接收 · a.txt · m0', '续传 · m1', '其他 · m2', '其他 · m3']);
    clearFileErrorLog();
    expect(readFileErrorLog()).toEqual([]);
  });

  it('a touch control writes only its own setting', () => {
    const before = readTouchSettings();
    expect(before).toMatchObject({ touchMode: 'direct', pointerSensitivity: 1.65, smartMouse: true });
    const after = writeTouchSettings({ pointerSensitivity: 2.3, doubleTapLock: false });
    expect(Object.keys({ ...localStorage }).sort()).toEqual(['dravik/doubleTapLock', 'dravik/pointerSensitivity', 'local:hwFingerprint']);
    expect(localStorage.getItem('dravik/doubleTapLock')).toBe('false');
    expect(after).toEqual({ ...before, pointerSensitivity: 2.3, doubleTapLock: false });
  });
});

describe('shortcuts tab', () => {
  it('holds the gamepad binding editor, which works outside a session', async () => {
    const ui = await render(createElement(ShortcutsTab));
    try {
      const section = ui.$('[data-testid=settings-gamepad]');
      expect(section?.querySelector('[data-testid=gamepad-editor]')?.textContent).toContain('虚拟手柄按键');
      await ui.click(ui.$('[data-testid=gamepad-editor-preset-moba]') ?? undefined);
      expect(localStorage.getItem('dravik/gamepadPreset')).toBe('moba');
      expect(JSON.parse(localStorage.getItem('dravik/gamepadBindings')!).B).toBe('KeyD');
      expect(ui.$('[data-testid=gamepad-code-B]')?.textContent).toBe('KeyD');
      expect(ui.$('[data-testid=gamepad-editor-msg]')?.textContent).toBe('已加载预设「moba」');
    } finally {
      ui.unmount();
    }
  });
});

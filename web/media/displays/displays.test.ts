// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { DisplayControl, type DisplayEnv } from './displayControl';
import {
  displayLabel,
  isGenericDisplayName,
  MAX_DISPLAY_MODES,
  MAX_DISPLAYS,
  parseDisplayList,
  parseDisplayModes,
  readDisplayPref,
  shownDisplay,
  type DisplayPref,
  type RemoteDisplay,
} from './displayModel';

beforeEach(() => localStorage.clear());

const disp = (over: Partial<RemoteDisplay>): RemoteDisplay => ({
  id: 1, name: 'Main', width: 1920, height: 1080, primary: false, scale: null, logicalWidth: null, logicalHeight: null, ...over,
});

describe('display list', () => {
  it('reads entries field by field and drops unusable ids', () => {
    const info = parseDisplayList({
      displays: [
        { id: 1, name: 'Built-in', width: 2880, height: 1800, primary: true, scale: 2 },
        { id: '2', width: 'x', logical_width: 1280, logicalHeight: 1024 },
        { id: 'two', width: 100 },
        { id: null },
        { name: 'no id' },
        { id: 3, width: 1920, height: 1080, scale: 0.05, logicalWidth: -1 },
      ],
      current_id: 2,
      pip_active: true,
      pip_display_id: 3,
    });
    expect(info.displays).toEqual([
      { id: 1, name: 'Built-in', width: 2880, height: 1800, primary: true, scale: 2, logicalWidth: 1440, logicalHeight: 900 },
      { id: 2, name: '', width: 0, height: 0, primary: false, scale: null, logicalWidth: 1280, logicalHeight: 1024 },
      { id: 3, name: '', width: 1920, height: 1080, primary: false, scale: null, logicalWidth: null, logicalHeight: null },
    ]);
    expect(info).toMatchObject({ currentId: 2, pipActive: true, pipDisplayId: 3 });
  });

  it('a text current id or a missing list give nothing', () => {
    expect(parseDisplayList({ displays: 'none', current_id: '2', pip_display_id: 'x' })).toEqual({
      displays: [], currentId: null, pipActive: false, pipDisplayId: null,
    });
    expect(parseDisplayList(null).displays).toEqual([]);
  });

  it('keeps the first MAX_DISPLAYS displays and the first MAX_DISPLAY_MODES modes of longer lists', () => {
    const displays = Array.from({ length: 100_000 }, (_, i) => ({ id: i, name: `d${i}`, width: 1920, height: 1080 }));
    expect(parseDisplayList({ displays }).displays.map((d) => d.id)).toEqual(Array.from({ length: MAX_DISPLAYS }, (_, i) => i));
    const modes = Array.from({ length: 100_000 }, (_, i) => ({ width: 640 + 2 * i, height: 480 }));
    const kept = parseDisplayModes({ modes }).modes;
    expect([kept.length, kept.at(-1)?.width]).toEqual([MAX_DISPLAY_MODES, 640 + 2 * (MAX_DISPLAY_MODES - 1)]);
  });

  it('modes under 160 × 120 are dropped; both key spellings are read', () => {
    const r = parseDisplayModes({
      modes: [
        { width: 1920, height: 1080, os_settable: true, logical_width: 960, hidpi: true, label: 'Retina', scale: 0 },
        { width: 159, height: 600 },
        { width: 800, height: 119 },
        { width: 1280, height: 720, osSettable: true, kind: 'native', sub: 'x' },
      ],
      displayId: 9,
      error: 'no modes for 9',
    });
    expect(r.modes).toEqual([
      { width: 1920, height: 1080, logicalWidth: 960, logicalHeight: null, scale: null, hidpi: true, kind: null, osSettable: true, label: 'Retina', sub: null },
      { width: 1280, height: 720, logicalWidth: null, logicalHeight: null, scale: null, hidpi: false, kind: 'native', osSettable: true, label: null, sub: 'x' },
    ]);
    expect(r.error).toBe('no modes for 9');
    expect(parseDisplayModes({ modes: {} }).modes).toEqual([]);
  });
});

describe('display names', () => {
  it.each<[string, boolean]>([
    ['', true],
    ['   ', true],
    ['\\\\.\\DISPLAY1', true],
    ['DISPLAY2', true],
    ['display12', true],
    ['DISPLAY2 left', false],
    ['Generic PnP Monitor', true],
    ['generic   pnp', true],
    ['GenericPnP', false],
    ['DELL U2720Q', false],
  ])('%j generic: %s', (name, want) => expect(isGenericDisplayName(name)).toBe(want));

  it('labels the primary display, numbers generic names and keeps the rest', () => {
    expect(displayLabel(disp({ primary: true, name: 'DELL' }), 0)).toBe('主显示器');
    expect(displayLabel(disp({ name: 'DISPLAY2' }), 1)).toBe('显示器 2');
    expect(displayLabel(disp({ name: 'LG UltraFine' }), 2)).toBe('LG UltraFine');
  });

  it('the shown display: current, else primary, else the first', () => {
    const list = [disp({ id: 1 }), disp({ id: 2, primary: true }), disp({ id: 3 })];
    expect(shownDisplay(list, 3)?.id).toBe(3);
    expect(shownDisplay(list, null)?.id).toBe(2);
    expect(shownDisplay(list, 9)?.id).toBe(1);
    expect(shownDisplay([], 1)).toBeNull();
  });

  it('reads the stored preference, both by default', () => {
    expect(readDisplayPref()).toBe('both');
    localStorage.setItem('dravik/displayPref', 'secondary');
    expect(readDisplayPref()).toBe('secondary');
    localStorage.setItem('dravik/displayPref', 'left');
    expect(readDisplayPref()).toBe('both');
  });
});

function session(over: { signal?: boolean; ready?: boolean; pref?: DisplayPref } = {}) {
  const s = { signal: over.signal ?? true, ready: over.ready ?? true };
  const sent: { kind: string; payload: Record<string, unknown> }[] = [];
  const toasts: string[] = [];
  const messages: string[][] = [];
  const notices: unknown[][] = [];
  const logs: unknown[][] = [];
  const calls: string[] = [];
  let hasPip = true;
  const prefs: DisplayPref[] = [];
  const env: DisplayEnv = {
    hasSignal: () => s.signal,
    isReady: () => s.ready,
    send: (kind, payload) => void sent.push({ kind, payload: payload as Record<string, unknown> }),
    showToast: (t) => void toasts.push(t),
    resetView: () => void calls.push('resetView'),
    showBuffering: (...a) => void notices.push(a),
    setHasPipVideo: (on) => void (hasPip = on),
    onPrefChange: (p) => void prefs.push(p),
    onModeApplied: (w, h) => void calls.push(`applied ${w}x${h}`),
    onSetDisplayMode: (w, h) => void calls.push(`stream ${w}x${h}`),
    log: (...a) => void logs.push(a),
    addMessage: (...a) => void messages.push(a),
  };
  const c = new DisplayControl(env, over.pref ?? 'both');
  return { c, s, sent, toasts, messages, notices, logs, calls, prefs, hasPip: () => hasPip };
}

const twoDisplays = {
  displays: [
    { id: 1, name: 'Main Screen', width: 1920, height: 1080, primary: true },
    { id: 2, name: 'Side Screen', width: 1280, height: 1024, primary: false },
  ],
  current_id: 1,
  pip_active: false,
};

describe('display control', () => {
  it('selecting a display sends the three ids and the name, at once current', () => {
    const t = session();
    t.c.onDisplayList(twoDisplays);
    t.c.selectRemoteDisplay(2, '显示器 2');
    expect(t.sent).toEqual([{ kind: 'display-select', payload: { id: 2, displayId: 2, display_id: 2, name: '显示器 2' } }]);
    expect(t.c.getSnapshot().currentId).toBe(2);
    expect(t.calls).toEqual(['resetView']);
    expect(t.notices).toEqual([['display', '正在切换到显示器 2…', 12_000]]);
    expect(t.messages).toEqual([['info', '远端切屏', '已请求切换到: 显示器 2 (#2)']]);
    t.c.selectRemoteDisplay(1, '');
    expect(t.notices[1][1]).toBe('正在切换到屏幕…');
  });

  it('refuses before the session is ready and invalid ids', () => {
    const t = session({ ready: false });
    t.c.selectRemoteDisplay(2, 'x');
    t.s.ready = true;
    t.s.signal = false;
    t.c.selectRemoteDisplay(2, 'x');
    t.s.signal = true;
    t.c.selectRemoteDisplay(Number.NaN, 'x');
    expect(t.toasts).toEqual(['信令未就绪，稍后再试', '信令未就绪，稍后再试', '无效显示器']);
    expect(t.sent).toEqual([]);
  });

  it('stops the agent picture-in-picture at readiness and returns to primary', () => {
    const t = session({ pref: 'both' });
    t.c.onDisplayList({ ...twoDisplays, pip_active: true, pip_display_id: 2 });
    expect(t.sent.map((m) => m.kind)).toEqual(['pip-stop']);
    expect(t.c.getSnapshot()).toMatchObject({ pipActive: false, pipDisplayId: null, pref: 'primary' });
    expect(localStorage.getItem('dravik/displayPref')).toBe('primary');
    expect(t.hasPip()).toBe(false);
    expect(t.prefs).toEqual(['primary']);
  });

  it('a list without picture-in-picture clears hasPipVideo; readiness forces primary', () => {
    const t = session({ ready: false, pref: 'secondary' });
    t.c.onDisplayList(twoDisplays);
    expect(t.hasPip()).toBe(false);
    expect(t.c.getSnapshot().pref).toBe('secondary');
    t.s.ready = true;
    t.c.onReady();
    expect(t.c.getSnapshot().pref).toBe('primary');
    expect(t.sent).toEqual([]);
  });

  it('the preference chooses the display to stream', () => {
    const t = session();
    t.c.onDisplayList(twoDisplays);
    t.c.setDisplayPreference('secondary');
    expect(t.sent).toEqual([{ kind: 'display-select', payload: { id: 2, displayId: 2, display_id: 2, name: 'Side Screen' } }]);
    expect(localStorage.getItem('dravik/displayPref')).toBe('secondary');
    t.c.setDisplayPreference('primary');
    expect(t.sent[1].payload.id).toBe(1);
    t.c.setDisplayPreference('both');
    expect(t.sent).toHaveLength(2);
    expect(t.messages.filter((m) => m[1] === '显示模式切换').map((m) => m[2])).toEqual(['已切换为: 副屏', '已切换为: 主屏', '已切换为: 双屏']);
  });

  it('modes are asked for the given, else the current display; a mode change asks the stream first', () => {
    const t = session();
    t.c.requestDisplayModes();
    t.c.onDisplayList(twoDisplays);
    t.c.requestDisplayModes();
    t.c.requestDisplayModes(2);
    t.c.setDisplayMode({ width: 1280, height: 720, preferOs: true });
    expect(t.sent).toEqual([
      { kind: 'request-display-modes', payload: { displayId: 0, id: 0 } },
      { kind: 'request-display-modes', payload: { displayId: 1, id: 1 } },
      { kind: 'request-display-modes', payload: { displayId: 2, id: 2 } },
      { kind: 'display-set-mode', payload: { displayId: 1, id: 1, width: 1280, height: 720, preferOs: true, prefer_os: true } },
    ]);
    expect(t.calls).toEqual(['stream 1280x720']);
  });

  it('modes for another display still replace the offered ones; results are logged or applied', () => {
    const t = session();
    t.c.onDisplayList(twoDisplays);
    t.c.onDisplayModes({ displayId: 7, modes: [{ width: 1920, height: 1080 }] });
    expect(t.c.getSnapshot().modes).toHaveLength(1);
    t.c.onDisplayModes({ displayId: 7, modes: [], error: 'busy' });
    expect(t.c.getSnapshot().modes).toHaveLength(0);
    t.c.onDisplaySetModeResult({ ok: false, message: 'invalid mode' });
    t.c.onDisplaySetModeResult({ ok: true, width: 1920, height: 1080, applied_as: 'os' });
    t.c.onDisplaySetModeResult({ ok: true, width: 0, height: 0 });
    expect(t.logs).toEqual([['[display-modes]', 'busy'], ['[display-mode]', 'invalid mode']]);
    expect(t.calls).toEqual(['applied 1920x1080']);
    expect(t.sent).toEqual([]);
  });

  it('the host display is the current one, else the first', () => {
    const t = session();
    t.c.onDisplayList({ ...twoDisplays, current_id: undefined });
    expect(t.c.hostDisplay()?.id).toBe(1);
    t.c.onDisplayList({ ...twoDisplays, current_id: 2 });
    expect(t.c.hostDisplay()?.id).toBe(2);
  });
});

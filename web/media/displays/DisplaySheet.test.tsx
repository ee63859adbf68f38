import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DisplayPicker } from './DisplayPicker';
import { DisplaySheet, type DisplaySheetProps } from './DisplaySheet';
import type { RemoteDisplay } from './displayModel';
import { qualityButtons, resolutionModeText } from './sheetText';
import { buildResolutionModes } from './resolutionChoices';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;
let calls: unknown[][];

beforeEach(() => {
  localStorage.clear();
  calls = [];
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
});

const $ = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
const click = (node: Element | null) => act(() => (node as HTMLElement).click());
const rec = (name: string) => (...a: unknown[]) => void calls.push([name, ...a]);

const displays: RemoteDisplay[] = [
  { id: 1, name: 'Built-in', width: 2880, height: 1800, primary: true, scale: 2, logicalWidth: 1440, logicalHeight: 900 },
  { id: 2, name: 'DISPLAY2', width: 1920, height: 1080, primary: false, scale: null, logicalWidth: null, logicalHeight: null },
];

function sheet(over: Partial<DisplaySheetProps> = {}) {
  const props: DisplaySheetProps = {
    settings: { frameRate: 60, quality: 'hd', adaptive: false, resolutionMode: 'follow' },
    onFrameRateChange: rec('fps'),
    onQualityChange: rec('quality'),
    onResolutionModeChange: rec('mode'),
    onClose: rec('close'),
    remoteDisplays: displays,
    remoteCurrentDisplayId: 1,
    onDisplaySelect: rec('select'),
    streamSize: { width: 1920, height: 1200 },
    measuredFps: 30,
    codecLabel: 'H264',
    rttMs: 42,
    remoteModes: [],
    onRequestDisplayModes: rec('modes'),
    onSetDisplayMode: rec('setMode'),
    ...over,
  };
  act(() => root.render(<DisplaySheet {...props} />));
  return props;
}

describe('display sheet', () => {
  it('summarises the picture and asks for the current display modes once on opening', () => {
    sheet();
    expect($('display-sheet-hud')?.textContent).toBe('1920×1200 · 30fps · H264 · 42ms');
    expect($('display-sheet-estimate')?.textContent).toBe('≈99 MB/分');
    expect(calls).toEqual([['modes', 1]]);
    sheet({ remoteCurrentDisplayId: 2 });
    expect(calls).toEqual([['modes', 1], ['modes', 2]]);
  });

  it('frame rates, quality and the unlock of high rates', () => {
    localStorage.setItem('dravik/allowHighFps', '0');
    sheet();
    expect($('fps-144')).toBeNull();
    click([...el.querySelectorAll('button')].find((b) => b.textContent === '高级 · 解锁 90 / 144 帧')!);
    expect(localStorage.getItem('dravik/allowHighFps')).toBe('1');
    click($('fps-144'));
    click($('quality-clear'));
    expect(calls.slice(1)).toEqual([['fps', 144], ['quality', 'clear']]);
    expect($('quality-hd')?.getAttribute('aria-pressed')).toBe('true');
  });

  it('choosing a display selects it by its title', () => {
    sheet();
    expect($('sheet-display-2')?.textContent).toContain('显示器 2');
    expect($('sheet-display-2')?.textContent).toContain('1920 × 1080');
    expect($('sheet-display-2')?.textContent).not.toContain('DISPLAY2');
    expect($('sheet-display-1')?.textContent).toContain('当前');
    click($('sheet-display-2'));
    expect(calls.slice(1)).toEqual([['select', 2, '显示器 2']]);
  });

  it.each([
    ['another display, which becomes current', 2],
    ['the current display', 1],
  ])('a tap on %s asks for its modes once', (_name, id) => {
    // The screen makes a selected display current, as the session does.
    const props = sheet({
      onDisplaySelect: (picked: number, title: string) => {
        calls.push(['select', picked, title]);
        act(() => root.render(<DisplaySheet {...props} remoteCurrentDisplayId={picked} />));
      },
    });
    calls = [];
    click($(`sheet-display-${id}`));
    expect(calls.filter((c) => c[0] === 'modes')).toEqual([['modes', id]]);
  });

  it('a resolution choice sets the display mode, then the resolution mode', () => {
    sheet();
    click($('res-line'));
    expect(calls.at(-1)).toEqual(['modes', 1]);
    click($('res-choice-1440x900@hidpi'));
    expect(calls.slice(-2)).toEqual([
      ['setMode', { width: 1440, height: 900, preferOs: false, displayId: 1 }],
      ['mode', '1440x900@hidpi'],
    ]);
    expect($('res-choices')).toBeNull();
    click($('res-line'));
    click($('res-choice-follow'));
    expect(calls.at(-1)).toEqual(['mode', 'follow']);
  });

  it('every choice is disabled while adaptive quality is on', () => {
    sheet({ settings: { frameRate: 60, quality: 'hd', adaptive: true, resolutionMode: 'follow' } });
    click($('res-line'));
    expect(($('res-choice-follow') as HTMLButtonElement).disabled).toBe(true);
    expect($('res-line')?.textContent).toContain('自动');
    expect($('quality-auto')?.getAttribute('aria-pressed')).toBe('true');
  });

  it('the system-resolution switch has its tip; the tip closes without closing the sheet', () => {
    sheet();
    click($('res-line'));
    const row = el.querySelector('[aria-label="改系统分辨率"]')!.parentElement!;
    click(row.querySelector('[data-testid="tip-display-os-res"]'));
    expect($('tip-dialog')?.textContent).toContain('系统分辨率');
    click($('tip-backdrop'));
    expect($('tip-dialog')).toBeNull();
    expect($('res-choices')).not.toBeNull();
    expect(calls.filter((c) => c[0] === 'close')).toEqual([]);
    expect(JSON.parse(localStorage.getItem('dravik/newbieTips/v1')!)).toEqual({ seen: { 'display-os-res': true } });
  });

  it('the back button and the backdrop close it', () => {
    sheet();
    click(el.querySelector('[aria-label="返回"]'));
    click($('display-sheet-backdrop'));
    expect(calls.filter((c) => c[0] === 'close')).toHaveLength(2);
  });
});

describe('sheet texts', () => {
  it('quality buttons', () => {
    const on = qualityButtons({ frameRate: 60, quality: 'clear', adaptive: true, resolutionMode: 'follow' });
    expect(on.map((q) => [q.text, q.small, q.active])).toEqual([
      ['自动（碾压）', '清晰', true], ['清晰', '2M', false], ['高清', '8M', false], ['原画', '20M', false],
    ]);
    expect(qualityButtons({ frameRate: 60, quality: 'auto', adaptive: true, resolutionMode: 'follow' })[0].small).toBe('原画');
    expect(qualityButtons({ frameRate: 60, quality: 'original', adaptive: false, resolutionMode: 'follow' }).map((q) => q.active)).toEqual([false, false, false, true]);
  });

  it('the mode in force', () => {
    const host = { width: 1920, height: 1080 };
    const choices = buildResolutionModes(host);
    const s = { frameRate: 60, quality: 'hd', adaptive: false };
    expect(resolutionModeText({ ...s, resolutionMode: 'native' }, choices, host)).toBe('跟随被控端 (1920 × 1080)');
    expect(resolutionModeText({ ...s, resolutionMode: 'follow' }, choices, null)).toBe('跟随被控端');
    expect(resolutionModeText({ ...s, resolutionMode: '1280x720' }, choices, host)).toBe('1280 × 720');
    expect(resolutionModeText({ ...s, resolutionMode: '1000x700@hidpi' }, choices, host)).toBe('1000 × 700 (HiDPI)');
    expect(resolutionModeText({ ...s, resolutionMode: 'weird' }, choices, host)).toBe('weird');
  });
});

describe('display picker', () => {
  it('shows the current display, lists all and selects another', () => {
    act(() => root.render(<DisplayPicker displays={displays} currentId={null} onSelect={rec('select')} />));
    const button = el.querySelector('[data-testid="display-picker"] > button') as HTMLButtonElement;
    expect(button.getAttribute('aria-label')).toBe('主显示器，共 2 个屏幕');
    click(button);
    expect($('display-picker-item-2')?.textContent).toBe('显示器 21920×1080');
    click($('display-picker-item-1'));
    expect(calls).toEqual([]);
    click(button);
    click($('display-picker-item-2'));
    expect(calls).toEqual([['select', 2, '显示器 2']]);
    expect($('display-picker-item-2')).toBeNull();
  });

  it('is disabled with one display and absent with none', () => {
    act(() => root.render(<DisplayPicker displays={[displays[0]]} currentId={1} onSelect={rec('select')} />));
    expect((el.querySelector('[data-testid="display-picker"] > button') as HTMLButtonElement).disabled).toBe(true);
    act(() => root.render(<DisplayPicker displays={[]} currentId={1} onSelect={rec('select')} />));
    expect($('display-picker')).toBeNull();
  });
});

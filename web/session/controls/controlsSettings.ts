// Settings that only the session controls write: toolbar auto-hide and the toolbar microphone.
import { readText, writeText } from '../../shared/lib/storage';

export const TOOLBAR_AUTO_HIDE_KEY = 'dravik/toolbarAutoHide';
export const SHOW_MIC_IN_TOOLBAR_KEY = 'dravik/showMicInToolbar';

export type ToolbarAutoHide = 'off' | 'idle' | 'drag';

export function readToolbarAutoHide(): ToolbarAutoHide {
  const v = readText(TOOLBAR_AUTO_HIDE_KEY);
  return v === 'idle' || v === 'drag' ? v : 'off';
}

export const toolbarAutoHideToast = (v: ToolbarAutoHide): string =>
  ({ off: '工具栏不隐藏', idle: '空闲自动隐藏底栏', drag: '拖动时极简隐藏' })[v];

/** Stores the choice and answers its toast. */
export function writeToolbarAutoHide(v: ToolbarAutoHide): string {
  writeText(TOOLBAR_AUTO_HIDE_KEY, v);
  return toolbarAutoHideToast(v);
}

export const readShowMicInToolbar = (): boolean => readText(SHOW_MIC_IN_TOOLBAR_KEY) === 'true';

export function writeShowMicInToolbar(on: boolean): string {
  writeText(SHOW_MIC_IN_TOOLBAR_KEY, on ? 'true' : 'false');
  return on ? '顶栏已显示麦克风' : '已从顶栏隐藏麦克风';
}

export const forceRelayToast = (on: boolean): string =>
  on ? '已开启安全中转，请断开后重新连接生效' : '已关闭强制中转，重连后恢复直连优先';

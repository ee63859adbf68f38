// Pure rules of the session controls: which controls show, where the operations panel sits, what the
// tabs do to the open layers, the rotation cycle and the texts of the rows.
import { type Layers, setLayerIn } from '../layers';
import type { BottomTab, RotationLock } from './contract';

export type OpsPage = 'home' | 'devices' | 'security' | 'more' | 'tools';

export const OPS_PAGE_TITLES: Record<Exclude<OpsPage, 'home'>, string> = {
  devices: '外设',
  security: '安全',
  more: '更多',
  // The floating tool menu's entries, for the times its button is hidden (a picture runs with
  // input on).
  tools: '会话工具',
};

export const bottomTabsShown = (s: { landscape: boolean; keyboardOpen: boolean }): boolean =>
  !s.landscape && !s.keyboardOpen;

export const sideRailShown = (s: {
  landscape: boolean;
  hasVideo: boolean;
  inputEnabled: boolean;
  keyboardOpen: boolean;
  displaysOpen: boolean;
}): boolean => s.landscape && s.hasVideo && s.inputEnabled && !s.keyboardOpen && !s.displaysOpen;

export type OpsPlacement =
  | { kind: 'above-tabs'; bottom: number; maxHeight: number }
  | { kind: 'side-sheet'; right: number; width: number };

/** Above the bottom tabs (at most 3/7 of the height) when they show, else a sheet beside the rail. */
export function opsPlacement(o: {
  tabsShown: boolean;
  width: number;
  height: number;
  bottomBarH: number;
  bottomSafe: number;
  railW: number;
  railShown: boolean;
}): OpsPlacement {
  if (o.tabsShown) {
    return { kind: 'above-tabs', bottom: o.bottomBarH + o.bottomSafe, maxHeight: Math.floor((o.height * 3) / 7) };
  }
  return { kind: 'side-sheet', right: o.railShown ? o.railW : 0, width: Math.min(320, o.width * 0.42) };
}

export interface TabState {
  layers: Layers;
  activeTab: BottomTab | null;
  compactControls: boolean;
}

/**
 * A bottom tab chosen: "窗口", "桌面" and "键盘" become the active tab, close the panel and (but "键盘")
 * the keyboard; "键盘" flips the keyboard, "更多" the panel. Either clears the compact flag.
 */
export function chooseTab(s: TabState, tab: BottomTab): TabState {
  if (tab === 'more') return { layers: setLayerIn(s.layers, 'ops', !s.layers.ops), activeTab: s.activeTab, compactControls: false };
  const layers = setLayerIn(s.layers, 'ops', false);
  const keyboard = tab === 'keyboard' ? !layers.keyboard : false;
  return { layers: setLayerIn(layers, 'keyboard', keyboard), activeTab: tab, compactControls: false };
}

/** The same choice from the side rail: the active tab stays as it was. */
export function chooseRailItem(s: TabState, tab: BottomTab): TabState {
  return { ...chooseTab(s, tab), activeTab: s.activeTab };
}

export const tabHighlighted = (tab: BottomTab, activeTab: BottomTab | null, opsOpen: boolean): boolean =>
  tab === 'more' ? opsOpen : !opsOpen && activeTab === tab;

// --- rotation

export const ROTATION_UNSUPPORTED = '当前系统不支持旋转锁定，请关闭系统「竖屏锁定」后手动转屏';

export const nextRotation = (lock: RotationLock): RotationLock =>
  lock === 'none' ? 'landscape' : lock === 'landscape' ? 'portrait' : 'none';

export const rotationToast = (lock: RotationLock): string =>
  ({ landscape: '已锁定横屏', portrait: '已锁定竖屏', none: '已解除旋转锁定' })[lock];

/** A lock that says it is not offered here (desktop browsers have the call but no lock). */
export function rotationLockUnsupported(error: unknown): boolean {
  const e = error as { name?: unknown; message?: unknown } | null;
  if (!e || typeof e !== 'object') return false;
  return e.name === 'NotSupportedError' || /not (available|supported)/i.test(String(e.message ?? ''));
}

export function rotationFailureText(error: unknown): string {
  const e = error as { name?: unknown; message?: unknown } | null;
  const text = e && typeof e === 'object' && 'message' in e ? `${String(e.name ?? '')}: ${String(e.message)}` : String(error ?? '');
  return /lock|secure|policy|not allowed/i.test(text)
    ? '旋转锁定被系统拒绝：请关闭系统竖屏锁定，或允许全屏后重试'
    : '旋转锁定失败，请手动旋转手机';
}

// --- immersive

export const IMMERSIVE_WAIT_MS = 180;
export const IMMERSIVE_TOAST = '全屏窗口 · 点右侧「操作」可退出';
export const IMMERSIVE_TOAST_MS = 2_500;

/** The bottom bar drops this long after a control was used (landscape, auto-hide "idle" or "drag"). */
export const BOTTOM_BAR_HIDE_MS = 2_800;

// --- row texts

export const networkRowText = (rttMs: number): string => (rttMs > 0 ? `${Math.round(rttMs)} ms ›` : '— ›');
export const privacyRowText = (blackout: boolean, streamBlack: boolean): string =>
  blackout || streamBlack ? '已启用 ›' : '不启用 ›';
export const switchDisplayText = (count: number): string => `切换屏幕 · ${count}`;
export const sensitivityText = (v: number): string => `${v.toFixed(1)}x`;

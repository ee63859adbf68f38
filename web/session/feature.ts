// What a feature plugs into the session screen: a host that supplies entry points and handlers,
// and components for the screen's slots.
import type { ComponentType } from 'react';

/**
 * Where a feature's parts are drawn:
 * - picture: inside the picture area's zoom-and-pan transform, over the canvas (cursor images);
 * - surface: over the picture area, not transformed (touch layer, quick bar, mouse buttons);
 * - header: the header's row, after the back button (display chooser, badges);
 * - controls: the screen's controls at the bottom or side (bottom tabs, side rail, floating button);
 * - menu: items of the operations panel (drawn by the controls where they render this slot);
 * - banner: short-lived bars, stacked in one column above the tabs and the controls on the picture
 *   (file transfer, remote clipboard image);
 * - panel: sheets and panels over the screen (chat, files, terminal, display sheet, network);
 * - overlay: topmost, over the progress and consent overlays.
 * What lies over what is `STACK` in layers.ts; each part takes its z-index from `zOf`.
 */
export type SessionSlotName = 'picture' | 'surface' | 'header' | 'controls' | 'menu' | 'banner' | 'panel' | 'overlay';

export interface SessionFeature {
  /** Short unique name, for keys and diagnostics. */
  id: string;
  /**
   * Mounted for the whole life of the screen, before the link starts and before any slot; uses
   * `useProvideEntries` and `useSignalHandler`, keeps the feature's own state. Renders nothing visible
   * (or null).
   */
  Host?: ComponentType;
  slots?: Partial<Record<SessionSlotName, ComponentType>>;
  /** Lower comes first within a slot; 0 when absent. */
  order?: number;
}

export const defineSessionFeature = (f: SessionFeature): SessionFeature => f;

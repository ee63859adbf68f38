// The session screen's layers: which are open, which exclude each other, and what lies over what.

export const LAYER_NAMES = [
  'ops',
  'keyboard',
  'chat',
  'files',
  'displays',
  'network',
  'agent',
  'terminal',
  'gamepad',
  'credential',
  'remoteImage',
] as const;

export type LayerName = (typeof LAYER_NAMES)[number];
export type Layers = Record<LayerName, boolean>;

export const closedLayers = (): Layers =>
  Object.fromEntries(LAYER_NAMES.map((n) => [n, false])) as Layers;

/** What opening a layer closes. */
const closesOnOpen: Partial<Record<LayerName, LayerName[]>> = {
  keyboard: ['ops', 'files', 'chat', 'terminal', 'remoteImage'],
  chat: ['keyboard', 'ops'],
  displays: ['keyboard', 'ops'],
  ops: ['keyboard'],
  files: ['ops', 'terminal', 'keyboard', 'chat', 'remoteImage'],
  agent: ['ops'],
  network: ['ops'],
  terminal: ['files', 'keyboard', 'chat', 'remoteImage'],
};

export function openLayerIn(layers: Layers, name: LayerName): Layers {
  const next = { ...layers, [name]: true };
  for (const other of closesOnOpen[name] ?? []) next[other] = false;
  return next;
}

export function setLayerIn(layers: Layers, name: LayerName, open: boolean): Layers {
  if (open) return openLayerIn(layers, name);
  return layers[name] ? { ...layers, [name]: false } : layers;
}

/** Closes the file panel, keyboard, chat, display sheet, remote image and terminal. */
export function closeOverlaysIn(layers: Layers): Layers {
  return { ...layers, files: false, keyboard: false, chat: false, displays: false, remoteImage: false, terminal: false };
}

// --- stacking order

/**
 * The screen's parts from the bottom up. Every part of the screen takes its z-index from here, so
 * what lies over what is decided in this one list:
 * - touch: the touch layer and the local cursor over the picture;
 * - onPicture: controls drawn on the picture (quick bar, mouse buttons and wheel, on-screen gamepad);
 * - progress: the progress overlay, which covers the picture area and what is drawn on it;
 * - banner: short-lived bars (file transfer, remote clipboard image, physical gamepad);
 * - chrome: header, bottom tabs, side rail;
 * - fab: the floating tool button;
 * - panel: panels that share the screen with the picture (chat, terminal, soft keyboard);
 * - opsPanel: the operations panel, opened from the tabs or the rail over whatever panel is open;
 * - sheet: sheets over a dimmed backdrop (files, displays, network, agent, credential assist);
 * - menu: the tool menu with its backdrop, the display chooser's list;
 * - consent: the consent overlay's cards;
 * - errorLine, toast;
 * - dialog: questions, tips and the first-run coach.
 */
export const STACK = [
  'touch',
  'onPicture',
  'progress',
  'banner',
  'chrome',
  'fab',
  'panel',
  'opsPanel',
  'sheet',
  'menu',
  'consent',
  'errorLine',
  'toast',
  'dialog',
] as const;

export type Stratum = (typeof STACK)[number];

/** The z-index of a part of the screen, within the screen's own stacking context. */
export const zOf = (s: Stratum): number => (STACK.indexOf(s) + 1) * 10;

/** The screen's box while immersive, over the app's frame. */
export const IMMERSIVE_Z = 60;
/** Parts drawn in the document's body over the screen (tip dialogs). */
export const OVER_SCREEN_Z = IMMERSIVE_Z + 10;

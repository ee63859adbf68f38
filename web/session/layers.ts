// The session screen's open layers and which of them exclude each other.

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

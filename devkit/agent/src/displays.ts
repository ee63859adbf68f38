// The remote computer's displays as the agent reports them ("display-list", "display-modes").

export interface Display {
  id: number;
  name: string;
  width: number;
  height: number;
  primary: boolean;
  scale: number;
}

export interface DisplayMode {
  width: number;
  height: number;
  hidpi: boolean;
  os_settable: boolean;
}

export const DEFAULT_DISPLAYS: Display[] = [
  { id: 1, name: 'Main Screen', width: 1920, height: 1080, primary: true, scale: 1 },
  { id: 2, name: 'Side Screen', width: 1280, height: 1024, primary: false, scale: 1 },
];

const MODE_SIZES: [number, number][] = [
  [3840, 2160],
  [2560, 1440],
  [1920, 1080],
  [1680, 1050],
  [1600, 900],
  [1280, 1024],
  [1280, 720],
  [1024, 768],
];

export class DisplaySet {
  displays: Display[];
  currentId: number;
  pipActive = false;
  pipDisplayId: number | null = null;

  constructor(displays: Display[] = DEFAULT_DISPLAYS) {
    if (!displays.length) throw new Error('at least one display is needed');
    this.displays = displays.map((d) => ({ ...d }));
    this.currentId = (this.displays.find((d) => d.primary) ?? this.displays[0]).id;
  }

  get current(): Display {
    return this.find(this.currentId) ?? this.displays[0];
  }

  find(id: unknown): Display | undefined {
    const n = typeof id === 'string' && id.trim() !== '' ? Number(id) : id;
    return typeof n === 'number' ? this.displays.find((d) => d.id === n) : undefined;
  }

  /** The id of a request payload: `displayId`, `display_id` or `id`. */
  static idOf(payload: unknown): unknown {
    const p = (typeof payload === 'object' && payload !== null ? payload : {}) as Record<string, unknown>;
    return p.displayId ?? p.display_id ?? p.id;
  }

  listPayload(): Record<string, unknown> {
    return {
      displays: this.displays.map((d) => ({
        id: d.id,
        name: d.name,
        width: d.width,
        height: d.height,
        primary: d.primary,
        scale: d.scale,
        logical_width: Math.round(d.width / d.scale),
        logical_height: Math.round(d.height / d.scale),
      })),
      current_id: this.currentId,
      pip_active: this.pipActive,
      pip_display_id: this.pipDisplayId,
    };
  }

  modes(d: Display): DisplayMode[] {
    const sizes = MODE_SIZES.filter(([w, h]) => w <= Math.max(d.width, 1920) && h <= Math.max(d.height, 1080));
    if (!sizes.some(([w, h]) => w === d.width && h === d.height)) sizes.unshift([d.width, d.height]);
    return sizes.map(([width, height]) => ({ width, height, hidpi: false, os_settable: true }));
  }
}

// The agent's displays and modes as the session keeps them, read field by field.
export { readDisplayPref, writeDisplayPref, type DisplayPref } from '../videoFrame';

export interface RemoteDisplay {
  id: number;
  name: string;
  width: number;
  height: number;
  primary: boolean;
  scale: number | null;
  logicalWidth: number | null;
  logicalHeight: number | null;
}

export interface DisplayMode {
  width: number;
  height: number;
  logicalWidth: number | null;
  logicalHeight: number | null;
  scale: number | null;
  hidpi: boolean;
  kind: string | null;
  osSettable: boolean;
  label: string | null;
  sub: string | null;
}

export interface DisplayListInfo {
  displays: RemoteDisplay[];
  currentId: number | null;
  pipActive: boolean;
  pipDisplayId: number | null;
}

export interface SetModeResult {
  ok: boolean;
  appliedAs: string | null;
  width: number;
  height: number;
  message: string;
  displayId: number | null;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : {});

/** A number, or a numeric text; NaN for anything else. */
function toNum(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}
const numOr0 = (v: unknown) => (Number.isFinite(toNum(v)) ? toNum(v) : 0);
const positive = (v: unknown): number | null => (toNum(v) > 0 ? toNum(v) : null);
const finiteJson = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const bool = (v: unknown) => v === true || v === 1 || v === 'true';
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

export function parseDisplay(raw: unknown): RemoteDisplay | null {
  const d = obj(raw);
  const id = toNum(d.id);
  if (!Number.isFinite(id)) return null;
  const width = numOr0(d.width);
  const height = numOr0(d.height);
  const s = toNum(d.scale);
  const scale = s > 0.1 ? s : null;
  const logical = (given: unknown, physical: number) => positive(given) ?? (scale && physical > 0 ? Math.round(physical / scale) : null);
  return {
    id,
    name: text(d.name) ?? '',
    width,
    height,
    primary: bool(d.primary),
    scale,
    logicalWidth: logical(d.logical_width ?? d.logicalWidth, width),
    logicalHeight: logical(d.logical_height ?? d.logicalHeight, height),
  };
}

/** Displays of a list taken at most (the first ones); the rest of a longer list is ignored. */
export const MAX_DISPLAYS = 16;
/** Modes of a list taken at most (the first ones). */
export const MAX_DISPLAY_MODES = 128;

export function parseDisplayList(payload: unknown): DisplayListInfo {
  const p = obj(payload);
  const list = Array.isArray(p.displays) ? p.displays.slice(0, MAX_DISPLAYS) : [];
  return {
    displays: list.map(parseDisplay).filter((d): d is RemoteDisplay => d !== null),
    currentId: finiteJson(p.current_id),
    pipActive: bool(p.pip_active),
    pipDisplayId: finiteJson(p.pip_display_id),
  };
}

export function parseDisplayMode(raw: unknown): DisplayMode | null {
  const m = obj(raw);
  const width = numOr0(m.width);
  const height = numOr0(m.height);
  if (width < 160 || height < 120) return null;
  return {
    width,
    height,
    logicalWidth: positive(m.logicalWidth ?? m.logical_width),
    logicalHeight: positive(m.logicalHeight ?? m.logical_height),
    scale: positive(m.scale),
    hidpi: bool(m.hidpi),
    kind: text(m.kind),
    osSettable: bool(m.osSettable ?? m.os_settable),
    label: text(m.label),
    sub: text(m.sub),
  };
}

export function parseDisplayModes(payload: unknown): { modes: DisplayMode[]; displayId: number | null; error: string | null } {
  const p = obj(payload);
  const list = Array.isArray(p.modes) ? p.modes.slice(0, MAX_DISPLAY_MODES) : [];
  return {
    modes: list.map(parseDisplayMode).filter((m): m is DisplayMode => m !== null),
    displayId: finiteJson(p.displayId),
    error: typeof p.error === 'string' && p.error !== '' ? p.error : null,
  };
}

export function parseSetModeResult(payload: unknown): SetModeResult {
  const p = obj(payload);
  return {
    ok: p.ok === true,
    appliedAs: text(p.appliedAs ?? p.applied_as),
    width: numOr0(p.width),
    height: numOr0(p.height),
    message: text(p.message) ?? '',
    displayId: finiteJson(p.displayId),
  };
}

export function isGenericDisplayName(name: string): boolean {
  const n = name.trim();
  if (n === '') return true;
  if (n.startsWith('\\\\.\\')) return true;
  if (/^display\d+$/i.test(n)) return true;
  return /generic\s+pnp/i.test(n);
}

export function displayLabel(d: RemoteDisplay, index: number): string {
  if (d.primary) return '主显示器';
  if (isGenericDisplayName(d.name)) return `显示器 ${index + 1}`;
  return d.name;
}

/** The display the session shows: the current one, else the primary, else the first. */
export function shownDisplay(displays: RemoteDisplay[], currentId: number | null): RemoteDisplay | null {
  if (!displays.length) return null;
  return (
    (currentId != null ? displays.find((d) => d.id === currentId) : undefined) ??
    (currentId == null ? displays.find((d) => d.primary) : undefined) ??
    displays[0]
  );
}

// The texts of the display sheet, as pure functions of what it shows.
import { defaultPreset } from '../../shared/settings/settings';
import { parseResolutionMode } from '../quality/sizing';
import { isGenericDisplayName, type RemoteDisplay } from './displayModel';
import type { ChoiceHost, ResolutionChoice } from './resolutionChoices';

export interface SheetSettings {
  frameRate: number;
  quality: string;
  adaptive: boolean;
  resolutionMode: string;
}

export interface QualityButton {
  id: 'auto' | 'clear' | 'hd' | 'original';
  text: string;
  small: string;
  active: boolean;
}

const BAND_LABELS: Record<string, string> = { clear: '清晰', hd: '高清', original: '原画' };

export function qualityButtons(s: SheetSettings): QualityButton[] {
  const autoText = defaultPreset.label.replace('（推荐）', '');
  const inForce = s.adaptive ? 'auto' : s.quality;
  return [
    { id: 'auto', text: autoText, small: s.adaptive ? (BAND_LABELS[s.quality] ?? '原画') : '原画', active: inForce === 'auto' },
    { id: 'clear', text: '清晰', small: '2M', active: inForce === 'clear' },
    { id: 'hd', text: '高清', small: '8M', active: inForce === 'hd' },
    { id: 'original', text: '原画', small: '20M', active: inForce === 'original' },
  ];
}

export const sheetDisplayTitle = (d: RemoteDisplay, index: number): string => (d.primary ? '主显示器' : `显示器 ${index + 1}`);

/** The line under a display's title: name (unless generic) and size, or its id. */
export function sheetDisplayDetail(d: RemoteDisplay): string {
  const parts: string[] = [];
  if (!isGenericDisplayName(d.name)) parts.push(d.name);
  if (d.width > 0 && d.height > 0) parts.push(`${d.width} × ${d.height}`);
  return parts.length ? parts.join(' · ') : `ID ${d.id}`;
}

/** The sheet's host: the current display (else the first); the picture size when its width is unknown. */
export function sheetHost(
  displays: RemoteDisplay[],
  currentId: number | null,
  picture: { width: number; height: number } | null,
): ChoiceHost | null {
  const d = displays.find((x) => x.id === currentId) ?? displays[0];
  if (d && d.width > 0) {
    return { width: d.width, height: d.height, logicalWidth: d.logicalWidth, logicalHeight: d.logicalHeight, scale: d.scale };
  }
  return picture && picture.width > 0 && picture.height > 0 ? { width: picture.width, height: picture.height } : null;
}

/** What the "分辨率" line shows for the mode in force. */
export function resolutionModeText(s: SheetSettings, choices: ResolutionChoice[], host: ChoiceHost | null): string {
  if (s.adaptive) return '自动';
  const mode = s.resolutionMode;
  if (mode === 'follow' || mode === 'native') {
    return host && host.width > 0 && host.height > 0 ? `跟随被控端 (${host.width} × ${host.height})` : '跟随被控端';
  }
  const match = choices.find((c) => c.id === mode);
  if (match) return match.label;
  const p = parseResolutionMode(mode);
  if (p) return `${p.width} × ${p.height}${p.hidpi ? ' (HiDPI)' : ''}`;
  return mode;
}

export const choiceActive = (s: SheetSettings, c: ResolutionChoice): boolean =>
  !s.adaptive && (s.resolutionMode === c.id || (c.id === 'follow' && s.resolutionMode === 'native'));

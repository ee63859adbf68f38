// The symbols the pages name by an emoji (message kinds, file types, empty states, marks), drawn as
// line icons: the page does not depend on the machine having a colour emoji font.
import type { ComponentType } from 'react';
import {
  IconBell,
  IconBolt,
  IconBox,
  IconCamera,
  IconCheckCircle,
  IconDiamond,
  IconDocument,
  IconFilm,
  IconLink,
  IconMonitor,
  IconMusic,
  IconPadlock,
  IconSearch,
  IconWarning,
  type IconProps,
} from './icons';

const SYMBOLS: Record<string, ComponentType<IconProps>> = {
  '🖥': IconMonitor,
  '🔗': IconLink,
  '💎': IconDiamond,
  '⚡': IconBolt,
  '📄': IconDocument,
  '🔒': IconPadlock,
  '🔔': IconBell,
  '📷': IconCamera,
  '🎵': IconMusic,
  '🎬': IconFilm,
  '📦': IconBox,
  '🔍': IconSearch,
  '✅': IconCheckCircle,
  '⚠': IconWarning,
};

/** The icon of an emoji symbol (a trailing emoji presentation selector is ignored), or null. */
export const symbolIcon = (symbol: string): ComponentType<IconProps> | null =>
  SYMBOLS[symbol.replace(/\uFE0F/g, '')] ?? null;

/** Draws `symbol` as its icon; a symbol without one stays text. */
export function SymbolIcon({ symbol, size = 16, className }: { symbol: string; size?: number; className?: string }) {
  const Icon = symbolIcon(symbol);
  if (!Icon) return <span className={className}>{symbol}</span>;
  return (
    <span className={`inline-flex shrink-0 items-center justify-center ${className ?? ''}`} data-symbol={symbol} aria-hidden="true">
      <Icon size={size} />
    </span>
  );
}

// The page's technical log: newest first, bounded, each line the local time of day and the text.
import { timeOfDay } from './fallbackFrame';

export const LOG_LINES = 48;

export function prependLog(log: readonly string[], message: string, at: Date = new Date()): string[] {
  return [`${timeOfDay(at)} ${message}`, ...log].slice(0, LOG_LINES);
}

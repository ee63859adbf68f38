// Which in-session tips were seen; the settings page forgets them all.
import { writeJson } from '../lib/storage';

export const TIPS_KEY = 'dravik/newbieTips/v1';

export const resetSeenTips = (): void => writeJson(TIPS_KEY, { seen: {} });

import { readText } from './storage';

export const DEVTOOLS_KEY = 'zarnik/showDevTools';

export const isDevToolsEnabled = (): boolean => readText(DEVTOOLS_KEY) === '1';

import { extractServerErrorMessage } from '../api/apiError';
import { errorText } from './errorText';

/** The server's error text (or the failure's message), else the fallback. */
export const serverTextOr = (e: unknown, fallback: string): string => {
  const text = e == null ? '' : extractServerErrorMessage(e);
  return text || fallback;
};

/** The failure's own message, else the fallback. */
export const messageOr = (e: unknown, fallback: string): string => errorText(e) || fallback;

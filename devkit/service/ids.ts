import { randomBytes, randomInt, randomUUID } from 'node:crypto';

export const SHORT_ALPHABET = '23456789ABCDEFGHJKLMNPQRSTUVWXYZ';

export const token = (prefix: string): string => prefix + randomBytes(24).toString('base64url');
export const uuid = (): string => randomUUID();
export const digits = (n: number): string => Array.from({ length: n }, () => randomInt(10)).join('');
export const shortCode = (n = 9): string =>
  Array.from({ length: n }, () => SHORT_ALPHABET[randomInt(SHORT_ALPHABET.length)]).join('');

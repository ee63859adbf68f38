// Which API base is in force: the configured build setting when acceptable, else the fallback.
import { buildConfig } from '../lib/config';

const EMULATOR_HOSTS = new Set(['localhost', '127.0.0.1', '0.0.0.0', '10.0.2.2', '::1']);

function bareHost(hostname: string): string {
  const h = hostname.toLowerCase();
  return h.startsWith('[') && h.endsWith(']') ? h.slice(1, -1) : h;
}

export function isPrivateHost(hostname: string): boolean {
  const h = bareHost(hostname);
  if (h === 'localhost' || h.endsWith('.localhost') || h === '0.0.0.0' || h === '127.0.0.1' || h === '::1') {
    return true;
  }
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  if (!m) return false;
  const [a, b] = [Number(m[1]), Number(m[2])];
  return a === 127 || a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31);
}

export const trimBase = (base: string): string => base.trim().replace(/\/+$/, '');

export function isAcceptableBase(base: string): boolean {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return false;
  }
  const priv = isPrivateHost(url.hostname);
  return (url.protocol === 'https:' && !priv) || (url.protocol === 'http:' && priv);
}

const isApplePhone = (ua: string): boolean => /iPhone|iPad|iPod/.test(ua);

export function resolveApiBase(configured: string, fallback: string, userAgent: string): string {
  const base = trimBase(configured);
  if (base && isAcceptableBase(base)) {
    const host = bareHost(new URL(base).hostname);
    if (!(isApplePhone(userAgent) && EMULATOR_HOSTS.has(host))) return base;
  }
  return trimBase(fallback);
}

export function getApiBase(): string {
  const ua = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return resolveApiBase(buildConfig.apiBase, buildConfig.apiFallbackBase, ua);
}

export function toWsBase(base: string): string {
  if (base.startsWith('https://')) return 'wss://' + base.slice('https://'.length);
  if (base.startsWith('http://')) return 'ws://' + base.slice('http://'.length);
  return base;
}

export const getWsBase = (): string => toWsBase(getApiBase());

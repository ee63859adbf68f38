// The update check of this phone's app: the platform's manifest on the maker's web host.
import { APP_VERSION, productInfo } from '../../shared/lib/config';
import { errorText } from '../../shared/lib/errorText';
import { fetchText } from '../../shared/lib/boundedFetch';

export type UpdatePlatform = 'android' | 'ios' | 'unknown';

export interface UpdateCheckResult {
  ok: boolean;
  platform: UpdatePlatform;
  currentVersion: string;
  latestVersion: string | null;
  minVersion: string | null;
  updateAvailable: boolean;
  forceUpdate: boolean;
  url: string | null;
  notes: string | null;
  message: string;
}

function platformOf(text: string): UpdatePlatform | null {
  if (/android/i.test(text)) return 'android';
  if (/iphone|ipad|ipod/i.test(text)) return 'ios';
  return null;
}

export function detectPlatform(userAgent = navigator.userAgent, platform = navigator.platform ?? ''): UpdatePlatform {
  return platformOf(userAgent) ?? platformOf(platform) ?? 'unknown';
}

const stripV = (v: string) => v.replace(/^[vV]/, '');

/** Dotted decimal versions; a suffix after "-" is ignored, missing or non-numeric parts count as 0. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => stripV(v.trim()).split('-')[0].split('.').map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export const manifestUrl = (platform: 'android' | 'ios', base = productInfo.webBase): string =>
  `${base.replace(/\/+$/, '')}/releases/mobile/${platform}/latest.json`;

const textOf = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v.trim() : typeof v === 'number' ? String(v) : null);

/** The whole manifest, head and body, comes within this or the check fails. */
export const UPDATE_CHECK_TIMEOUT_MS = 12_000;

export interface CheckDeps {
  fetch?: typeof fetch;
  platform?: UpdatePlatform;
  currentVersion?: string;
}

export async function checkForUpdate(deps: CheckDeps = {}): Promise<UpdateCheckResult> {
  const platform = deps.platform ?? detectPlatform();
  const currentVersion = deps.currentVersion ?? APP_VERSION;
  const result: UpdateCheckResult = {
    ok: true,
    platform,
    currentVersion,
    latestVersion: null,
    minVersion: null,
    updateAvailable: false,
    forceUpdate: false,
    url: null,
    notes: null,
    message: '',
  };
  if (platform === 'unknown') return { ...result, message: '当前环境不检查移动端更新（仅 Android / iOS）。' };
  try {
    const init: RequestInit = { cache: 'no-store', headers: { Accept: 'application/json' } };
    const { res, text } = await fetchText(manifestUrl(platform), init, UPDATE_CHECK_TIMEOUT_MS, deps.fetch);
    if (!res.ok) return { ...result, ok: false, message: `拉取本端更新清单失败 HTTP ${res.status}` };
    const doc = JSON.parse(text) as Record<string, unknown> | null;
    const top = doc && typeof doc === 'object' ? doc : {};
    const platforms = top.platforms && typeof top.platforms === 'object' ? (top.platforms as Record<string, unknown>) : {};
    const raw = platforms[platform === 'ios' ? 'ios' : 'android-arm64'];
    const entry = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
    const pick = (key: string) => textOf(entry[key]) ?? textOf(top[key]);
    const latest = pick('version');
    const min = pick('min_version');
    const out = {
      ...result,
      latestVersion: latest ? stripV(latest) : null,
      minVersion: min ? stripV(min) : null,
      url: pick('url'),
      notes: pick('notes'),
    };
    if (!out.latestVersion) return { ...out, message: '本端暂无发布版本信息。' };
    const forceUpdate = !!out.minVersion && compareVersions(currentVersion, out.minVersion) < 0;
    const newer = compareVersions(out.latestVersion, currentVersion) > 0;
    const message = forceUpdate
      ? `当前 v${currentVersion} 低于本端最低要求 v${out.minVersion}，请更新。`
      : newer
        ? `本端（${platform}）有新版本 v${out.latestVersion}（当前 v${currentVersion}）。`
        : `本端（${platform}）已是最新 v${currentVersion}。`;
    return { ...out, forceUpdate, updateAvailable: newer || forceUpdate, message };
  } catch (e) {
    return { ...result, ok: false, message: `检查更新失败: ${errorText(e)}` };
  }
}


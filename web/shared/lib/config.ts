// Build settings, read once from the Vite environment (web/.env and VITE_* variables).

const env = import.meta.env;

function setting(name: string, fallback = ''): string {
  const v = (env as Record<string, unknown>)[name];
  return typeof v === 'string' ? v.trim() : fallback;
}

// Set by the build from manifest/config.json.
declare const __APP_VERSION__: string;
export const APP_VERSION: string = __APP_VERSION__;

export const buildConfig = {
  /** The configured API base (the service's endpoint). */
  apiBase: setting('VITE_API_BASE'),
  /** Used whenever the configured base is not acceptable. */
  apiFallbackBase: setting('VITE_API_FALLBACK_BASE', 'https://api.orvanta.com'),
  /** Public-beta verification code that the sign-in hints name; empty: no hint names a code. */
  betaCode: setting('VITE_BETA_CODE'),
  /** The beginning of every agent key the service issues (8 ASCII characters ending in "_"). */
  agentKeyPrefix: setting('VITE_AGENT_KEY_PREFIX', 'zkagent_'),
  appVersion: APP_VERSION,
};

/** The maker's web address: the official page, and the host of the app's update manifests. */
const webBase = setting('VITE_WEB_BASE', 'https://www.orvanta.com').replace(/\/+$/, '');

export const productInfo = {
  bundleId: 'com.orvanta.mobile',
  supportUrl: setting('VITE_SUPPORT_URL', 'https://www.orvanta.com/support'),
  downloadUrl: setting('VITE_DOWNLOAD_URL', 'https://www.orvanta.com/download'),
  faqUrl: setting('VITE_FAQ_URL', 'https://www.orvanta.com/faq'),
  supportEmail: setting('VITE_SUPPORT_EMAIL', 'support@orvanta.com'),
  company: setting('VITE_COMPANY', 'Orvanta'),
  webBase,
  officialUrl: webBase,
};

// The tab bar's tabs and which one a path selects.
import { routes } from '../../shared/lib/routes';

export type TabId = 'devices' | 'assist' | 'me';

export const tabs = [
  { id: 'devices', labelKey: 'tab.devices', path: routes.home },
  { id: 'assist', labelKey: 'tab.assist', path: routes.assist },
  { id: 'me', labelKey: 'tab.me', path: routes.profile },
] as const satisfies ReadonlyArray<{ id: TabId; labelKey: string; path: string }>;

const ME_PREFIXES = [
  routes.profile,
  routes.settings,
  routes.billing,
  routes.orders,
  routes.messages,
  routes.about,
  routes.receivedFiles,
  routes.cloud,
];

export function activeTab(path: string): TabId {
  if (ME_PREFIXES.some((p) => path.startsWith(p))) return 'me';
  if (path.startsWith(routes.assist)) return 'assist';
  return 'devices';
}

export const badgeText = (n: number): string => (n > 9 ? '9+' : String(n));

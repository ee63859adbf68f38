// The tab bar's tabs and which one a path selects.
export type TabId = 'devices' | 'assist' | 'me';

export const tabs = [
  { id: 'devices', labelKey: 'tab.devices', path: '/home' },
  { id: 'assist', labelKey: 'tab.assist', path: '/assist' },
  { id: 'me', labelKey: 'tab.me', path: '/profile' },
] as const satisfies ReadonlyArray<{ id: TabId; labelKey: string; path: string }>;

const ME_PREFIXES = ['/profile', '/settings', '/billing', '/orders', '/messages', '/about', '/received', '/cloud'];

export function activeTab(path: string): TabId {
  if (ME_PREFIXES.some((p) => path.startsWith(p))) return 'me';
  if (path.startsWith('/assist')) return 'assist';
  return 'devices';
}

export const badgeText = (n: number): string => (n > 9 ? '9+' : String(n));

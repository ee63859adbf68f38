import { describe, expect, it } from 'vitest';
import { activeTab, badgeText } from './tabs';

describe('tab bar', () => {
  it.each([
    ['/received-files', 'me'],
    ['/settings', 'me'],
    ['/cloud', 'me'],
    ['/assist?id=1', 'assist'],
    ['/device/abc', 'devices'],
    ['/home', 'devices'],
    ['/session/r', 'devices'],
  ])('%s lights %s', (path, tab) => {
    expect(activeTab(path)).toBe(tab);
  });

  it('shows 9+ above nine', () => {
    expect([badgeText(3), badgeText(9), badgeText(12)]).toEqual(['3', '9', '9+']);
  });
});

import { describe, expect, it } from 'vitest';
import { fileIcon } from '../files/receivedFiles';
import { messageKinds } from '../../shared/messages/localMessages';
import { relayLine } from '../settings/settingsActions';
import { symbolIcon } from '../../shared/ui/SymbolIcon';

describe('symbols drawn as icons', () => {
  it('has an icon for every symbol a page shows', () => {
    const used = [
      ...Object.values(messageKinds).map((k) => k.icon),
      ...['a.png', 'a.mp3', 'a.mp4', 'a.pdf', 'a.bin'].map(fileIcon),
      '🔍',
      '📦',
      ...[true, false].map((ok) => relayLine({ ok, summary: 's', detail: '', urlCount: 0, hosts: [], latencyMs: 0, forceRelay: false }).split(' ')[0]),
    ];
    expect(used.filter((s) => !symbolIcon(s))).toEqual([]);
  });
});

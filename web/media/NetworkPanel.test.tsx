import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { NetworkPanel, type NetworkPanelProps } from './NetworkPanel';
import { iceStateLabel, pathLabel, rttQualityLabel } from './networkPanelText';
import type { TurnHealth } from './turnHealth';
import { deferred, type Deferred } from './testing/fakes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;
let probes: Deferred<TurnHealth>[];
let relayChanges: boolean[];
let closed: number;

const text = (id: string) => el.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
const health = (ok: boolean, summary: string): TurnHealth => ({ ok, summary, detail: 'd', urlCount: 1, hosts: [], latencyMs: 1, forceRelay: false });

async function render(p: Partial<NetworkPanelProps> = {}) {
  const props: NetworkPanelProps = {
    open: true,
    onClose: () => closed++,
    rttMs: 41.6,
    packetsLost: 3,
    jitter: 2.25,
    iceState: 'connected',
    linkType: 'host',
    forceRelay: false,
    onForceRelayChange: (on) => relayChanges.push(on),
    probe: () => {
      const d = deferred<TurnHealth>();
      probes.push(d);
      return d.promise;
    },
    ...p,
  };
  await act(async () => root.render(<NetworkPanel {...props} />));
}

beforeEach(() => {
  localStorage.clear();
  probes = [];
  relayChanges = [];
  closed = 0;
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
});
afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
});

describe('NetworkPanel', () => {
  it('shows the figures and runs the relay test when it opens', async () => {
    await render({ streamHud: '1920×1080 · 30fps · H264 · 42ms' });
    expect(text('net-hud')).toBe('1920×1080 · 30fps · H264 · 42ms');
    expect(text('net-quality')).toBe('良好');
    expect(text('net-rtt')).toBe('42 ms');
    expect(text('net-jitter')).toBe('2.3 ms');
    expect(text('net-loss')).toBe('3');
    expect(text('net-ice')).toBe('已连接');
    expect(text('net-path')).toBe('局域网直连');
    expect(text('net-relay-summary')).toBe('检测中…');
    await act(async () => probes[0].resolve(health(true, '中转就绪')));
    expect(text('net-relay-summary')).toBe('中转就绪');
    expect(el.querySelector('[data-testid="net-relay-summary"]')?.className).toContain('green');
  });

  it('without figures shows dashes and no picture row', async () => {
    await render({ rttMs: 0, jitter: 0, iceState: '', linkType: null });
    expect(text('net-hud')).toBeNull();
    expect([text('net-quality'), text('net-rtt'), text('net-jitter'), text('net-ice'), text('net-path')]).toEqual([
      '检测中', '—', '—', '—', '检测中',
    ]);
  });

  it('flipping the switch stores the setting and tells the session', async () => {
    await render();
    const sw = el.querySelector('[data-testid="net-relay-switch"]') as HTMLButtonElement;
    await act(async () => sw.click());
    expect(localStorage.getItem('dravik/forceRelay')).toBe('true');
    expect(relayChanges).toEqual([true]);
    expect(sw.getAttribute('aria-checked')).toBe('true');
    // The path row says the path in use, not the setting.
    expect(text('net-path')).toBe('局域网直连');
    expect(text('net-relay-footer')).toBeNull();
  });

  it('the loss row shows "—" while loss is not measured', async () => {
    await render({ packetsLost: 0, lossMeasured: false });
    expect(text('net-loss')).toBe('—');
    await render({ packetsLost: 0, lossMeasured: true });
    expect(text('net-loss')).toBe('0');
  });

  it('says a reconnect is needed when the link in use differs from the setting', async () => {
    await render({ forceRelay: false, relayInUse: true });
    expect(text('net-relay-footer')).toBe('中转需重连后生效');
    await render({ forceRelay: false, relayInUse: false });
    expect(text('net-relay-footer')).toBeNull();
  });

  it('says a reconnect is needed when the stored setting differs from the switch', async () => {
    localStorage.setItem('dravik/forceRelay', '1');
    await render({ forceRelay: false });
    expect(text('net-relay-footer')).toBe('中转需重连后生效');
  });

  it('the backdrop and the back button close it; closed it renders nothing and tests nothing', async () => {
    await render();
    await act(async () => (el.querySelector('[data-testid="network-panel-backdrop"]') as HTMLElement).click());
    await act(async () => (el.querySelector('button[aria-label="返回"]') as HTMLElement).click());
    expect(closed).toBe(2);
    await render({ open: false });
    expect(text('network-panel')).toBeNull();
    expect(probes).toHaveLength(1);
  });

  it('retests on demand with the button disabled while running; the last result to arrive shows', async () => {
    await render();
    const retest = [...el.querySelectorAll('button')].find((b) => b.textContent === '重测') as HTMLButtonElement;
    expect(retest.disabled).toBe(true);
    await act(async () => probes[0].resolve(health(false, '中转未配置')));
    expect(text('net-relay-summary')).toBe('中转未配置');
    expect(retest.disabled).toBe(false);
    await act(async () => retest.click());
    await act(async () => probes[1].resolve(health(true, '中转就绪')));
    expect(text('net-relay-summary')).toBe('中转就绪');
  });
});

describe('network panel texts', () => {
  it.each([
    ['CONNECTED', '已连接'], ['completed', '已连接'], ['checking', '连接中'], ['new', '连接中'],
    ['disconnected', '暂时中断'], ['failed', '已断开'], ['closed', '已断开'], ['weird', 'weird'], [null, '—'],
  ])('ICE state %s is %s', (s, label) => expect(iceStateLabel(s)).toBe(label));

  it.each([
    ['relay', '中转'], ['srflx', '公网直连'], ['host', '局域网直连'], ['prflx', '直连'], ['tcp', 'tcp'], [null, '检测中'],
  ] as const)('path %s is %s', (t, label) => expect(pathLabel(t)).toBe(label));

  it.each([[0, '检测中'], [39, '极佳'], [40, '良好'], [79.9, '良好'], [149, '一般'], [150, '较差']])(
    'round-trip %i ms reads %s',
    (rtt, label) => expect(rttQualityLabel(rtt)).toBe(label),
  );
});

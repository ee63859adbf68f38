// The bottom tabs (portrait, keyboard closed) and the side rail (landscape over a picture).
import { useSession, useSessionState } from '../sessionContext';
import type { BottomTab } from './contract';
import { bottomTabsShown, sideRailShown, tabHighlighted } from './controlRules';
import { controlsFor } from './controlsRuntime';
import { sideRailBottom } from './layoutMetrics';
import { useLayout } from './useLayout';
import { zOf } from '../layers';

const TABS: Array<{ tab: BottomTab; label: string; icon: string }> = [
  { tab: 'windows', label: '窗口', icon: '▣' },
  { tab: 'desktop', label: '桌面', icon: '⌂' },
  { tab: 'keyboard', label: '键盘', icon: '⌨' },
  { tab: 'more', label: '更多', icon: '⋯' },
];

const RAIL_ORDER: BottomTab[] = ['more', 'keyboard', 'desktop', 'windows'];

export function BottomTabs() {
  const s = useSession();
  const { metrics: m } = useLayout();
  const st = useSessionState((x) => ({
    shown: bottomTabsShown({ landscape: x.landscape, keyboardOpen: x.layers.keyboard }),
    activeTab: x.activeTab ?? null,
    opsOpen: x.layers.ops,
    bottomSafe: x.bottomSafe,
  }));
  if (!st.shown) return null;
  return (
    <nav
      className="velk-session-chrome absolute bottom-0 left-0 right-0 grid grid-cols-4"
      style={{ zIndex: zOf('chrome'), minHeight: m.bottomBarH + st.bottomSafe, paddingBottom: st.bottomSafe, borderWidth: 0 }}
      data-testid="bottom-tabs"
    >
      {TABS.map(({ tab, label, icon }) => {
        const on = tabHighlighted(tab, st.activeTab, st.opsOpen);
        return (
          <button
            key={tab}
            type="button"
            className={`flex flex-col items-center justify-center gap-0.5 ${on ? 'text-[#0A84FF]' : 'text-white/80'}`}
            style={{ minHeight: m.bottomBarH, paddingTop: m.bottomBarPadY, paddingBottom: m.bottomBarPadY }}
            aria-pressed={on}
            onClick={() => controlsFor(s).chooseTab(tab)}
            data-testid={`tab-${tab}`}
          >
            <span aria-hidden style={{ fontSize: m.bottomBarIcon, lineHeight: 1 }}>
              {icon}
            </span>
            <span style={{ fontSize: m.bottomBarLabel }}>{label}</span>
          </button>
        );
      })}
    </nav>
  );
}

export function SideRail() {
  const s = useSession();
  const { metrics: m } = useLayout();
  const st = useSessionState((x) => ({
    shown: sideRailShown({
      landscape: x.landscape,
      hasVideo: x.hasVideo,
      inputEnabled: x.inputEnabled,
      keyboardOpen: x.layers.keyboard,
      displaysOpen: x.layers.displays,
    }),
    opsOpen: x.layers.ops,
    keyboardOpen: x.layers.keyboard,
    bottomSafe: x.bottomSafe,
  }));
  if (!st.shown) return null;
  return (
    <nav
      className="velk-session-chrome absolute right-0 flex flex-col justify-center overflow-hidden rounded-l-xl"
      style={{ zIndex: zOf('chrome'), top: '8%', bottom: sideRailBottom(m, st.bottomSafe), width: m.sideRailW }}
      data-testid="side-rail"
    >
      {RAIL_ORDER.map((tab) => {
        const t = TABS.find((x) => x.tab === tab)!;
        const on = (tab === 'more' && st.opsOpen) || (tab === 'keyboard' && st.keyboardOpen);
        return (
          <button
            key={tab}
            type="button"
            className={`flex flex-col items-center justify-center gap-0.5 ${on ? 'text-[#0A84FF]' : 'text-white/80'}`}
            style={{ minHeight: m.sideRailItemMinH + 4 }}
            aria-pressed={on}
            onClick={() => controlsFor(s).chooseTab(tab, true)}
            data-testid={`rail-${tab}`}
          >
            <span aria-hidden style={{ fontSize: m.sideRailIcon, lineHeight: 1 }}>
              {t.icon}
            </span>
            <span style={{ fontSize: m.sideRailLabel }}>{t.label}</span>
          </button>
        );
      })}
    </nav>
  );
}

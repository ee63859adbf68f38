// The session controls: the actions of contract.ts, the layout metrics, the bottom tabs, the side
// rail and the operations panel.
import { useEffect, useLayoutEffect } from 'react';
import { readBottomBarVisible, BOTTOM_BAR_KEY } from '../../shared/settings/settings';
import { readText, writeText } from '../../shared/lib/storage';
import { COMPACT_CONTROLS_KEY } from '../../input/sessionInput';
import { defineSessionFeature } from '../feature';
import { useProvideEntries, useSession } from '../sessionContext';
import type { SessionState } from '../sessionStore';
import './contract';
import './controlsState';
import { controlsFor, dropControls } from './controlsRuntime';
import { controlsLayout } from './layoutMetrics';
import { OpsPanel } from './OpsPanel';
import { BottomTabs, SideRail } from './TabBars';

export const SIDE_RAIL_VAR = '--velk-side-rail-w';

function ControlsHost() {
  const s = useSession();
  useProvideEntries({
    setAudioEnabled: (on) => controlsFor(s).setAudioEnabled(on),
    setImmersiveMode: (on) => controlsFor(s).setImmersiveMode(on),
    orientationLockSupported: () => controlsFor(s).orientationLockSupported(),
    cycleRotation: () => controlsFor(s).cycleRotation(),
    enterGameMode: () => controlsFor(s).enterGameMode(),
  });

  // The screen's starting state of the controls.
  useLayoutEffect(() => {
    const { store } = s;
    const landscape = store.getState().landscape;
    s.setAudioPlayback(true);
    store.setState({
      audioEnabled: true,
      rotationLock: 'none',
      enteringImmersive: false,
      activeTab: null,
      opsPage: 'home',
      compactControls: readText(COMPACT_CONTROLS_KEY) === 'true',
      bottomBarVisible: landscape ? readBottomBarVisible() : true,
    });
  }, [s]);

  // Layout metrics on resize and orientation change; the rail width as a CSS variable.
  useEffect(() => {
    const { store } = s;
    const measure = () => {
      const st = store.getState();
      const layout = controlsLayout(window.innerWidth, st.bottomSafe, st.landscape);
      store.setState({ controlsLayout: layout });
      document.documentElement.style.setProperty(SIDE_RAIL_VAR, `${layout.metrics.sideRailW}px`);
    };
    measure();
    const unsub = store.subscribe((st, prev) => {
      if (st.bottomSafe !== prev.bottomSafe || st.landscape !== prev.landscape) measure();
    });
    window.addEventListener('resize', measure);
    window.addEventListener('orientationchange', measure);
    return () => {
      unsub();
      window.removeEventListener('resize', measure);
      window.removeEventListener('orientationchange', measure);
      document.documentElement.style.removeProperty(SIDE_RAIL_VAR);
    };
  }, [s]);

  // Flags and tabs that follow the screen's state.
  useEffect(() => {
    const c = () => controlsFor(s);
    const follow = (st: SessionState, prev: SessionState) => {
      if (st.layers.keyboard && !prev.layers.keyboard && st.activeTab !== 'keyboard') s.store.setState({ activeTab: 'keyboard' });
      // The keyboard's tab is highlighted only while the keyboard is open, however it closed.
      if (!st.layers.keyboard && prev.layers.keyboard && st.activeTab === 'keyboard') s.store.setState({ activeTab: null });
      if (!st.layers.gamepad && prev.layers.gamepad) void c().leaveGameMode();
      if (!st.landscape && prev.landscape) c().raiseBottomBar();
      if (st.bottomBarVisible !== prev.bottomBarVisible && st.bottomBarVisible != null) {
        writeText(BOTTOM_BAR_KEY, st.bottomBarVisible ? 'true' : 'false');
      }
      if (st.compactControls !== prev.compactControls && st.compactControls != null) {
        writeText(COMPACT_CONTROLS_KEY, st.compactControls ? 'true' : 'false');
      }
    };
    return s.store.subscribe(follow);
  }, [s]);

  // Outside the shell the document's full screen drives immersive too.
  useEffect(() => {
    const changed = () => controlsFor(s).onFullScreenChange();
    document.addEventListener('fullscreenchange', changed);
    return () => {
      document.removeEventListener('fullscreenchange', changed);
      dropControls(s);
    };
  }, [s]);
  return null;
}

function Controls() {
  return (
    <>
      <BottomTabs />
      <SideRail />
      <OpsPanel />
    </>
  );
}

export const controlsFeature = defineSessionFeature({ id: 'controls', Host: ControlsHost, slots: { controls: Controls } });

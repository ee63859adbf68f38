// The operations panel ("更多"): placement, the home page and the page switch.
import { useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { SHOW_LOCAL_CURSOR_USER_KEY, settingKeys } from '../../shared/settings/settings';
import { readTouchSettings, touchRanges, writeTouchSettings } from '../../shared/settings/touch';
import { writeText } from '../../shared/lib/storage';
import { inputRuntimeFor } from '../../input/inputRuntime';
import { writeQuickBar } from '../../input/keyActions';
import { useSession, useSessionState } from '../sessionContext';
import { selectReady } from '../sessionStore';
import {
  bottomTabsShown,
  OPS_PAGE_TITLES,
  opsPlacement,
  sensitivityText,
  sideRailShown,
  switchDisplayText,
  type OpsPage,
} from './controlRules';
import { controlsFor } from './controlsRuntime';
import type { LayoutMetrics } from './layoutMetrics';
import { DevicesPage, MorePage, SecurityPage } from './OpsPages';
import { Chip, Row, SliderRow, SwitchRow } from './opsUi';
import { TipButton } from './tips';
import { useLayout } from './useLayout';
import { zOf } from '../layers';
import { ToolMenu } from './ToolMenu';

function useWindowSize() {
  return useSyncExternalStore(
    (cb) => {
      window.addEventListener('resize', cb);
      return () => window.removeEventListener('resize', cb);
    },
    () => `${window.innerWidth}x${window.innerHeight}`,
  )
    .split('x')
    .map(Number) as [number, number];
}

export function OpsPanel() {
  const s = useSession();
  const { metrics: m } = useLayout();
  const [width, height] = useWindowSize();
  const st = useSessionState((x) => ({
    open: x.layers.ops,
    page: x.opsPage ?? 'home',
    tabsShown: bottomTabsShown({ landscape: x.landscape, keyboardOpen: x.layers.keyboard }),
    railShown: sideRailShown({
      landscape: x.landscape,
      hasVideo: x.hasVideo,
      inputEnabled: x.inputEnabled,
      keyboardOpen: x.layers.keyboard,
      displaysOpen: x.layers.displays,
    }),
    bottomSafe: x.bottomSafe,
  }));
  if (!st.open) return null;
  const place = opsPlacement({
    tabsShown: st.tabsShown,
    width,
    height,
    bottomBarH: m.bottomBarH,
    bottomSafe: st.bottomSafe,
    railW: m.sideRailW,
    railShown: st.railShown,
  });
  const style =
    place.kind === 'above-tabs'
      ? { left: 0, right: 0, bottom: place.bottom, maxHeight: place.maxHeight }
      : { top: 0, bottom: 0, right: place.right, width: place.width };
  const setPage = (p: OpsPage) => controlsFor(s).setOpsPage(p);
  return (
    <div
      className={`velk-session-chrome absolute overflow-y-auto text-white ${place.kind === 'above-tabs' ? 'rounded-t-2xl' : 'rounded-l-2xl'}`}
      style={{ ...style, zIndex: zOf('opsPanel'), paddingLeft: m.opsPadX, paddingRight: m.opsPadX, paddingTop: 10, paddingBottom: 10 }}
      data-testid="ops-panel"
      data-placement={place.kind}
    >
      {st.page === 'home' ? (
        <HomePage m={m} setPage={setPage} />
      ) : (
        <>
          <div className="mb-1 flex items-center gap-2">
            <button type="button" className="px-2 text-[20px] leading-none" aria-label="返回" onClick={() => setPage('home')} data-testid="ops-page-back">
              ‹
            </button>
            <span className="text-[14px] font-medium" data-testid="ops-page-title">
              {OPS_PAGE_TITLES[st.page]}
            </span>
          </div>
          {st.page === 'devices' ? (
            <DevicesPage m={m} />
          ) : st.page === 'security' ? (
            <SecurityPage m={m} />
          ) : st.page === 'tools' ? (
            <ToolMenu onClose={() => s.setLayer('ops', false)} onKeep={() => {}} />
          ) : (
            <MorePage m={m} />
          )}
        </>
      )}
    </div>
  );
}

function HomePage({ m, setPage }: { m: LayoutMetrics; setPage(p: OpsPage): void }) {
  const s = useSession();
  const c = controlsFor(s);
  const st = useSessionState((x) => ({
    ready: selectReady(x),
    audio: x.audioEnabled !== false,
    immersive: x.immersive || !!x.enteringImmersive,
    displays: x.remoteDisplays.length,
    displaysOpen: x.layers.displays,
  }));
  return (
    <div className="space-y-2">
      <div className="flex gap-2">
        <Chip label="结束" icon="×" danger m={m} onClick={() => s.leave('toolbar_exit')} testId="ops-end" />
        <Chip label="旋转" icon="⟳" m={m} onClick={() => void c.cycleRotation()} testId="ops-rotate" />
        <Chip label="声音" icon="♪" active={st.audio} m={m} onClick={() => c.setAudioEnabled(!st.audio)} testId="ops-audio" />
        <Chip
          label="全屏"
          icon="□"
          active={st.immersive}
          disabled={!st.ready}
          m={m}
          onClick={() => void c.setImmersiveMode(!st.immersive)}
          testId="ops-immersive"
        />
      </div>
      {st.displays > 1 ? (
        <button
          type="button"
          className="w-full rounded-xl bg-white/10 py-2 text-[13px]"
          onClick={() => {
            s.setLayer('displays', true);
            s.setLayer('ops', false);
          }}
          data-testid="ops-switch-display"
        >
          {switchDisplayText(st.displays)}
        </button>
      ) : null}
      <ControlCard m={m} />
      <div className="divide-y divide-white/10 rounded-xl bg-white/5 px-3">
        <Row label="显示" value={st.displaysOpen ? '已打开' : undefined} m={m} onClick={() => s.toggleLayer('displays')} testId="ops-display" />
        <Row label="外设" value="›" m={m} onClick={() => setPage('devices')} testId="ops-go-devices" />
        <Row label="安全" value="›" m={m} onClick={() => setPage('security')} testId="ops-go-security" />
        <Row label="更多" value="›" m={m} onClick={() => setPage('more')} testId="ops-go-more" />
        <Row label="会话工具" value="›" m={m} onClick={() => setPage('tools')} testId="ops-go-tools" />
      </div>
    </div>
  );
}

/** Touch mode, mouse buttons, local cursor and the gesture settings. */
function ControlCard({ m }: { m: LayoutMetrics }) {
  const s = useSession();
  const rt = inputRuntimeFor(s);
  const view = useSyncExternalStore(rt.si.subscribe, rt.si.getView);
  const ui = useStore(rt.ui, (u) => ({ showMouseButtons: u.showMouseButtons, showLocalCursor: u.showLocalCursor, quickBar: u.quickBar }));
  const gamepadOpen = useSessionState((x) => x.layers.gamepad);
  const [touch, setTouch] = useState(readTouchSettings);
  const [fineOpen, setFineOpen] = useState(false);
  const pointer = view.touchMode === 'pointer';

  const writeTouch = (patch: Parameters<typeof writeTouchSettings>[0]) => {
    setTouch(writeTouchSettings(patch));
    s.call('applyTouchSettings');
  };
  const slider = (key: 'pointerSensitivity' | 'doubleClickMs' | 'longPressMs' | 'wheelSensitivity', label: string, step: number, text: string) => (
    <SliderRow
      label={label}
      value={touch[key]}
      min={touchRanges[key].min}
      max={touchRanges[key].max}
      step={step}
      text={text}
      m={m}
      onChange={(v) => writeTouch({ [key]: Number((Math.round(v / step) * step).toFixed(2)) })}
      testId={`ops-${key}`}
    />
  );

  return (
    <div className="rounded-xl bg-white/5 px-3 py-2">
      <div className="text-[12px] text-white/60">控制方式</div>
      <div className="mt-1 flex gap-2">
        {(
          [
            ['direct', '屏幕触控'],
            ['pointer', '鼠标指针'],
          ] as const
        ).map(([mode, label]) => (
          <button
            key={mode}
            type="button"
            className={`flex-1 rounded-lg py-1.5 text-[13px] ${view.touchMode === mode ? 'bg-[#0A84FF]' : 'bg-white/10'}`}
            aria-pressed={view.touchMode === mode}
            onClick={() => s.call('setTouchMode', mode)}
            data-testid={`ops-mode-${mode}`}
          >
            {label}
          </button>
        ))}
      </div>
      <SwitchRow
        label="显示鼠标按键"
        checked={ui.showMouseButtons}
        tip={<TipButton tipId="ops-mouse-buttons" />}
        m={m}
        onChange={(on) => s.call('setShowMouseButtons', on)}
        testId="ops-mouse-buttons"
      />
      <SwitchRow
        label="显示本地光标"
        checked={ui.showLocalCursor}
        m={m}
        onChange={(on) => {
          writeText(settingKeys.showLocalCursor, on ? 'true' : 'false');
          writeText(SHOW_LOCAL_CURSOR_USER_KEY, '1');
          rt.ui.setState({ showLocalCursor: on });
        }}
        testId="ops-local-cursor"
      />
      {pointer ? slider('pointerSensitivity', '指针灵敏度', 0.1, sensitivityText(touch.pointerSensitivity)) : null}
      <button
        type="button"
        className="flex w-full items-center justify-between py-1.5 text-[13px]"
        aria-expanded={fineOpen}
        onClick={() => setFineOpen(!fineOpen)}
        data-testid="ops-fine-tune"
      >
        <span>手势微调</span>
        <span>{fineOpen ? '▴' : '▾'}</span>
      </button>
      {fineOpen ? (
        <div data-testid="ops-fine-tune-body">
          {slider('doubleClickMs', '双击窗口', 10, `${touch.doubleClickMs} ms`)}
          {slider('longPressMs', '长按右键', 20, `${touch.longPressMs} ms`)}
          {slider('wheelSensitivity', '滚轮灵敏度', 0.1, sensitivityText(touch.wheelSensitivity))}
          {pointer ? (
            <>
              <SwitchRow label="左键拖拽锁" checked={view.leftDragLock} m={m} onChange={(on) => rt.si.setLeftDragLock(on)} testId="ops-left-drag-lock" />
              <SwitchRow label="智能指针" checked={touch.smartMouse} m={m} onChange={(on) => writeTouch({ smartMouse: on })} testId="ops-smart-mouse" />
              <SwitchRow
                label="三指切换拖拽锁"
                checked={touch.doubleTapLock}
                m={m}
                onChange={(on) => writeTouch({ doubleTapLock: on })}
                testId="ops-double-tap-lock"
              />
            </>
          ) : null}
          <SwitchRow label="按键映射" checked={gamepadOpen} m={m} onChange={(on) => s.setLayer('gamepad', on)} testId="ops-key-mapping" />
          <SwitchRow
            label="效率快捷条"
            checked={ui.quickBar}
            m={m}
            onChange={(on) => {
              writeQuickBar(on);
              rt.ui.setState({ quickBar: on });
            }}
            testId="ops-quick-bar"
          />
        </div>
      ) : null}
    </div>
  );
}

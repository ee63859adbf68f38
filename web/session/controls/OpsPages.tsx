// The operations panel's sub-pages "外设", "安全" and "更多".
import { useState } from 'react';
import { useStore } from 'zustand';
import { saveForceRelayPref, useForceRelayPref } from '../../shared/settings/relayPref';
import { inputRuntimeFor } from '../../input/inputRuntime';
import { useLinkState } from '../../media/linkStore';
import { useSession, useSessionState } from '../sessionContext';
import { selectReady } from '../sessionStore';
import { toggleMicUplink } from '../useSessionController';
import { networkRowText, privacyRowText } from './controlRules';
import {
  forceRelayToast,
  readShowMicInToolbar,
  readToolbarAutoHide,
  type ToolbarAutoHide,
  writeShowMicInToolbar,
  writeToolbarAutoHide,
} from './controlsSettings';
import { controlsFor } from './controlsRuntime';
import type { LayoutMetrics } from './layoutMetrics';
import { Row, SwitchRow } from './opsUi';

const list = 'divide-y divide-white/10 rounded-xl bg-white/5 px-3';

export function DevicesPage({ m }: { m: LayoutMetrics }) {
  const s = useSession();
  const mouse = useStore(inputRuntimeFor(s).ui, (u) => u.showMouseButtons);
  const micOn = useSessionState((x) => x.micOn);
  const [micInToolbar, setMicInToolbar] = useState(readShowMicInToolbar);
  return (
    <div className={list}>
      <Row
        label="键盘"
        value="无 ›"
        m={m}
        onClick={() => {
          controlsFor(s).setOpsPage('home');
          s.setLayer('keyboard', true);
        }}
        testId="ops-keyboard"
      />
      <Row label="鼠标" value={mouse ? '已显示 ›' : '无 ›'} m={m} onClick={() => s.call('setShowMouseButtons', !mouse)} testId="ops-mouse" />
      <SwitchRow label="麦克风" checked={micOn} m={m} onChange={() => void toggleMicUplink(s)} testId="ops-mic" />
      <SwitchRow
        label="工具栏显示麦克风"
        checked={micInToolbar}
        m={m}
        onChange={(on) => {
          setMicInToolbar(on);
          s.call('showToast', writeShowMicInToolbar(on));
        }}
        testId="ops-mic-toolbar"
      />
    </div>
  );
}

export function SecurityPage({ m }: { m: LayoutMetrics }) {
  const s = useSession();
  const privacy = useSessionState((x) => x.privacy);
  const ready = useSessionState(selectReady);
  return (
    <div className={list}>
      <SwitchRow label="结束后锁屏" checked={privacy.lockOnEnd} m={m} onChange={() => s.togglePrivacy('lockOnEnd')} testId="ops-lock-on-end" />
      <SwitchRow label="被控静音" checked={privacy.muteHost} m={m} onChange={() => s.togglePrivacy('muteHost')} testId="ops-mute-host" />
      <Row
        label="防窥模式"
        value={privacyRowText(privacy.privacyBlackout, privacy.streamBlack)}
        m={m}
        onClick={() => s.togglePrivacy('privacyBlackout')}
        testId="ops-privacy"
      />
      <SwitchRow label="推流黑屏" checked={privacy.streamBlack} m={m} onChange={() => s.togglePrivacy('streamBlack')} testId="ops-stream-black" />
      <SwitchRow label="同步剪贴板" checked={privacy.clipboardSync} m={m} onChange={() => s.togglePrivacy('clipboardSync')} testId="ops-clip-sync" />
      <Row label="登录协助" value="›" disabled={!ready} m={m} onClick={() => s.call('openCredentialAssist')} testId="ops-credential" />
    </div>
  );
}

export function MorePage({ m }: { m: LayoutMetrics }) {
  const s = useSession();
  const ready = useSessionState(selectReady);
  const gamepadOpen = useSessionState((x) => x.layers.gamepad);
  const rtt = useLinkState((l) => l.figures.rtt);
  const relay = useForceRelayPref();
  const [autoHide, setAutoHide] = useState<ToolbarAutoHide>(readToolbarAutoHide);
  const c = controlsFor(s);
  return (
    <div className="space-y-2">
      <div className={list}>
        <Row label="文件传输" value="›" m={m} onClick={() => s.setLayer('files', true)} testId="ops-files" />
        <Row label="AI Coding" value="›" m={m} onClick={() => s.setLayer('agent', true)} testId="ops-agent" />
        <Row
          label="游戏手柄"
          value={gamepadOpen ? '开 ›' : '›'}
          m={m}
          onClick={() => {
            if (gamepadOpen) s.setLayer('gamepad', false);
            else void c.enterGameMode();
            c.setOpsPage('home');
            s.setLayer('ops', false);
          }}
          testId="ops-gamepad"
        />
        <Row label="网络状态" value={networkRowText(rtt)} m={m} onClick={() => s.setLayer('network', true)} testId="ops-network" />
        <SwitchRow
          label="强制中转"
          checked={relay}
          m={m}
          onChange={(on) => {
            saveForceRelayPref(on);
            s.call('showToast', forceRelayToast(on));
          }}
          testId="ops-force-relay"
        />
        <Row
          label="自动隐藏工具栏"
          value={autoHide === 'off' ? '不隐藏 ›' : '空闲隐藏 ›'}
          m={m}
          onClick={() => {
            const next: ToolbarAutoHide = autoHide === 'off' ? 'idle' : 'off';
            setAutoHide(next);
            s.call('showToast', writeToolbarAutoHide(next));
            c.raiseBottomBar();
          }}
          testId="ops-auto-hide"
        />
      </div>
      <div className="flex gap-2">
        <button
          type="button"
          className="flex-1 rounded-xl bg-white/10 py-2 text-[13px] disabled:opacity-40"
          disabled={!ready}
          onClick={() => s.powerAction('restart')}
          data-testid="ops-restart"
        >
          请求重启
        </button>
        <button
          type="button"
          className="flex-1 rounded-xl bg-white/10 py-2 text-[13px] disabled:opacity-40"
          disabled={!ready}
          onClick={() => s.powerAction('shutdown')}
          data-testid="ops-shutdown"
        >
          请求关机
        </button>
      </div>
    </div>
  );
}

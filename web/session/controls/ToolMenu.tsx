// The floating tool button's menu: transfer, control and display sections, the mode row and zoom.
import type { ReactNode } from 'react';
import { SessionSlot, useScreenFeatures } from '../SessionSlot';
import { useSession, useSessionState } from '../sessionContext';
import { selectReady } from '../sessionStore';
import type { RotationLock } from './contract';

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;
export const ZOOM_STEP = 0.25;
const EPS = 1e-6;

const ROTATION_TEXT: Record<RotationLock, string> = { landscape: '横屏', portrait: '竖屏', none: '旋转' };

export interface ToolMenuProps {
  /** After an action that closes the menu. */
  onClose(): void;
  /** After an action that keeps it open (restarts its wait). */
  onKeep(): void;
}

/** Lets a rejected entry point end in the log instead of an unhandled rejection. */
function settle(result: unknown): void {
  if (result && typeof (result as Promise<unknown>).then === 'function') {
    (result as Promise<unknown>).catch((e: unknown) => console.log(`[tools] ${e instanceof Error ? e.message : String(e)}`));
  }
}

function Item(p: { children: ReactNode; onClick(): void; disabled?: boolean; on?: boolean; testId?: string }) {
  return (
    <button
      type="button"
      disabled={p.disabled}
      aria-pressed={p.on}
      data-testid={p.testId}
      className={`rounded-lg px-2.5 py-1.5 text-[12px] disabled:opacity-40 ${p.on ? 'bg-blue-600 text-white' : 'bg-white/10 text-slate-100'}`}
      onClick={p.onClick}
    >
      {p.children}
    </button>
  );
}

function Section({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <div className="space-y-1.5">
      {title ? <div className="text-[11px] text-slate-400">{title}</div> : null}
      <div className="flex flex-wrap gap-1.5">{children}</div>
    </div>
  );
}

export function ToolMenu({ onClose, onKeep }: ToolMenuProps) {
  const s = useSession();
  const features = useScreenFeatures();
  const st = useSessionState((x) => ({
    ready: selectReady(x),
    sync: x.privacy.clipboardSync,
    audio: x.audioEnabled,
    inputEnabled: x.inputEnabled,
    terminal: x.layers.terminal,
    gamepad: x.layers.gamepad,
    displays: x.layers.displays,
    chat: x.layers.chat,
    keyboard: x.layers.keyboard,
    immersive: x.immersive,
    rotation: x.rotationLock ?? 'none',
    zoom: x.zoom.scale,
  }));
  const audio = st.audio ?? s.link.audioEnabled;
  const rotationSupported = s.call('orientationLockSupported') === true;
  const run = (fn: () => unknown) => () => {
    settle(fn());
    onClose();
  };
  const stay = (fn: () => unknown) => () => {
    settle(fn());
    onKeep();
  };

  return (
    <div className="space-y-3" data-testid="tool-menu-items">
      <Section title="传输与协作">
        <Item disabled={!st.ready} onClick={run(() => s.call('sendPickedFile'))}>
          文件
        </Item>
        <Item disabled={!st.ready} onClick={run(() => s.call('onSendClipboard'))}>
          剪贴板
        </Item>
        <Item disabled={!st.ready} onClick={run(() => s.call('onSendClipImage'))}>
          发图
        </Item>
        <Item on={st.sync} onClick={stay(() => s.togglePrivacy('clipboardSync'))}>
          {st.sync ? '自动同步' : '同步关'}
        </Item>
        <Item on={st.chat} onClick={run(() => s.toggleLayer('chat'))}>
          聊天
        </Item>
      </Section>
      <Section title="控制">
        <Item on={audio} onClick={run(() => s.call('setAudioEnabled', !audio))}>
          {audio ? '声音开' : '声音关'}
        </Item>
        <Item on={!st.inputEnabled} onClick={run(() => s.switchInput(!st.inputEnabled))}>
          {st.inputEnabled ? '控制中' : '已锁定'}
        </Item>
        <Item on={st.keyboard} onClick={run(() => s.toggleLayer('keyboard'))}>
          键盘
        </Item>
        <Item on={st.displays} onClick={stay(() => s.toggleLayer('displays'))}>
          画质
        </Item>
        <Item on={st.terminal} onClick={run(() => s.toggleLayer('terminal'))}>
          {st.terminal ? '远控' : '终端'}
        </Item>
      </Section>
      <Section title="显示">
        {/* The display controls close the menu like every other action. */}
        <div
          className="w-full"
          onClick={(e) => {
            if ((e.target as HTMLElement).closest('button')) onClose();
          }}
        >
          <SessionSlot name="menu" features={features} />
        </div>
      </Section>
      <Section>
        <Item on={st.immersive} onClick={run(() => s.call('setImmersiveMode', !st.immersive))}>
          {st.immersive ? '退出沉浸' : '沉浸'}
        </Item>
        <Item disabled={!rotationSupported} on={st.rotation !== 'none'} onClick={run(() => s.call('cycleRotation'))}>
          {ROTATION_TEXT[st.rotation]}
        </Item>
        <Item disabled={!st.inputEnabled} on={st.gamepad} onClick={run(() => s.toggleLayer('gamepad'))}>
          {st.gamepad ? '手柄✓' : '手柄'}
        </Item>
        <Item disabled={!st.inputEnabled || !st.ready} onClick={run(() => s.call('enterGameMode'))}>
          游戏
        </Item>
      </Section>
      <div className="flex items-center gap-1.5" data-testid="tool-menu-zoom">
        <span className="mr-auto text-[12px] text-slate-300">{`缩放 ${st.zoom.toFixed(1)}×`}</span>
        <Item disabled={st.zoom >= ZOOM_MAX - EPS} onClick={stay(() => s.call('zoomBy', ZOOM_STEP))}>
          +
        </Item>
        <Item disabled={st.zoom <= ZOOM_MIN + EPS} onClick={stay(() => s.call('zoomBy', -ZOOM_STEP))}>
          −
        </Item>
        <Item disabled={Math.abs(st.zoom - 1) < EPS} onClick={stay(() => s.call('resetZoom'))}>
          重置
        </Item>
      </div>
    </div>
  );
}

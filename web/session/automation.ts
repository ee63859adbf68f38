// The automation handle `__jointSession`: installed while a session screen is mounted, and only
// when the run asked for it (test hooks); removed on unmount.
import { readFrameRate, readQuality, readResolutionMode } from '../shared/settings/settings';
import { closeOverlaysIn, openLayerIn } from './layers';
import type { SessionContextValue } from './sessionContext';
import { testHooks } from './testHooks';

export interface JointSessionHandle {
  sendTune(payload: unknown): boolean;
  sendQuality(frameRate: number, quality: string, resolutionMode: string): boolean;
  injectClick(button?: string, count?: number): boolean;
  sendClipText(text: string): Promise<{ ok: true } | { ok: false; reason: string }>;
  getState(): Record<string, unknown>;
  openTerminal(): boolean;
  openFilePanel(): boolean;
  closeAllOverlays(): boolean;
}

declare global {
  interface Window {
    __jointSession?: JointSessionHandle;
  }
}

export function makeJointSession(ctx: SessionContextValue): JointSessionHandle {
  const st = () => ctx.store.getState();
  return {
    sendTune(payload) {
      ctx.sendSignal({ kind: 'webrtc-tune', payload });
      return true;
    },
    sendQuality(frameRate, quality, resolutionMode) {
      ctx.call('applyStreamSettings', frameRate, quality, resolutionMode);
      return true;
    },
    injectClick(button = 'Left', count = 1) {
      ctx.call('injectClick', button, count);
      return true;
    },
    async sendClipText(text) {
      const t = String(text ?? '').trim();
      if (!t) return { ok: false, reason: 'empty' };
      try {
        await ctx.call('typeText', t, { forcePaste: true });
        return { ok: true };
      } catch (e) {
        return { ok: false, reason: e instanceof Error ? e.message : String(e) };
      }
    },
    getState() {
      const s = st();
      const stream = ctx.call('streamSettings') ?? {
        frameRate: readFrameRate(),
        quality: readQuality(),
        resolutionMode: readResolutionMode(),
      };
      return {
        room: ctx.room,
        kexDone: ctx.link.kexDone,
        chOpen: ctx.link.chOpen,
        hasVideo: s.hasVideo,
        frameRate: stream.frameRate,
        quality: stream.quality,
        resolutionMode: stream.resolutionMode,
        sessionId: ctx.link.sessionId,
        filePanelOpen: s.layers.files,
        kbOpen: s.layers.keyboard,
        sshOpen: s.layers.terminal,
        frameCodec: s.frameCodec,
        fps: s.stats.fps,
      };
    },
    openTerminal() {
      ctx.store.setState((s) => ({ layers: openLayerIn(s.layers, 'terminal') }));
      return true;
    },
    openFilePanel() {
      ctx.store.setState((s) => ({ layers: openLayerIn(s.layers, 'files') }));
      return true;
    },
    closeAllOverlays() {
      ctx.store.setState((s) => ({ layers: closeOverlaysIn(s.layers), err: null }));
      return true;
    },
  };
}

/** Installs the handle when the run asked for it; answers the removal. */
export function installJointSession(ctx: SessionContextValue): () => void {
  if (!testHooks().jointSession) return () => {};
  const handle = makeJointSession(ctx);
  window.__jointSession = handle;
  return () => {
    if (window.__jointSession === handle) delete window.__jointSession;
  };
}

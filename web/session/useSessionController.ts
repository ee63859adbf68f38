// Builds the session screen's context once per mount: the link's state and its read-only view,
// store, entry points, signal handlers, the link's commands and the screen's own actions (toast,
// buffering notice, leave, reconnect, privacy, power, input).
import { useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../shared/api/client';
import { useAuthStore } from '../shared/auth/authStore';
import { readAutoClipboard, settingKeys } from '../shared/settings/settings';
import { writeText } from '../shared/lib/storage';
import { readDisplayPref } from '../media/videoFrame';
import type { SessionLink } from './sessionLink';
import { linkView, makeLinkRefs, type SessionRefs } from './linkState';
import {
  EntryRegistry,
  screenRefs,
  SignalHandlers,
  type LinkCommands,
  type SessionActions,
  type SessionContextValue,
} from './sessionContext';
import { createSessionStore, selectReady, sessionSetters } from './sessionStore';
import type { LeaveReason, RemoteOs } from './sessionTypes';
import type { SignalMessage } from './signalingClient';
import { bufferingMaxMs, privacyToasts, toastDuration } from './screenRules';

export const LEAVE_CLOSE_DELAY_MS = 80;
/** Longest a leave holds `bye` back for the input's releases (sealed by a native call, then sent). */
export const LEAVE_RELEASE_BOUND_MS = 1000;

export interface ScreenRoute {
  room: string;
  serviceSessionId: string | null;
  sameAccount: boolean;
  remoteOs: RemoteOs;
}

export interface PendingConfirm {
  text: string;
  onYes: () => void;
}

export function useSessionController(route: ScreenRoute, nav: (to: string | number) => void) {
  const linkRef = useRef<SessionLink | null>(null);
  const [pendingConfirm, setPendingConfirm] = useState<PendingConfirm | null>(null);
  const navRef = useRef(nav);
  navRef.current = nav;

  const { ctx, refs, back, mounted, unmounted } = useMemo(() => {
    const refs = makeLinkRefs(readDisplayPref());
    const store = createSessionStore(readAutoClipboard());
    const setters = sessionSetters(store);
    const entries = new EntryRegistry();
    const signals = new SignalHandlers();
    let toastTimer: ReturnType<typeof setTimeout> | null = null;
    let bufferTimer: ReturnType<typeof setTimeout> | null = null;
    // Every way out leaves once: a second tap before the unmount would go back two entries, and
    // the computer and the service hear of the end once.
    let left = false;
    /** The link the farewell closes. */
    let leaving: { peer: SessionRefs['peerRef']['current']; sig: SessionRefs['sigRef']['current'] } | null = null;
    /** Mounts of the screen that have not been undone (strict mode tries an unmount first). */
    let mounts = 0;

    const showToast = (text: string, durationMs?: number) => {
      if (toastTimer) clearTimeout(toastTimer);
      store.setState({ toast: text });
      toastTimer = setTimeout(() => {
        toastTimer = null;
        if (store.getState().toast === text) store.setState({ toast: null });
      }, toastDuration(durationMs, store.getState().hasVideo));
    };
    entries.provide({ showToast });

    /** The leave steps but the navigation: session end, microphone off, input released, then `bye`, the link closed 80 ms later. */
    const farewell = (reason: LeaveReason, peer: SessionRefs['peerRef']['current'], sig: SessionRefs['sigRef']['current']) => {
      leaving = { peer, sig };
      // Signed out meanwhile: the call could only fail, after a refresh that must not sign back in.
      if (route.serviceSessionId && useAuthStore.getState().accessToken) {
        void api.post(`/api/sessions/${encodeURIComponent(route.serviceSessionId)}/end`).catch(() => {});
      }
      try {
        if (store.getState().micOn) {
          entries.call('stopMicUplink');
          store.setState({ micOn: false });
        }
      } catch {
        // leaving goes on
      }
      const bye = () => {
        try {
          sig?.send({ kind: 'bye', payload: { reason } });
        } catch {
          // ignored
        }
        setTimeout(() => {
          try {
            peer?.close();
          } catch {
            // ignored
          }
          try {
            sig?.close();
          } catch {
            // ignored
          }
        }, LEAVE_CLOSE_DELAY_MS);
      };
      // Nothing stays pressed on the computer: the releases go out on the link being left, and
      // `bye` once they have left "ctrl" for the network, since the computer drops the link on it.
      // A busy bridge can take longer than the close delay to seal them; past the bound `bye` goes anyway.
      let released: Promise<void> | undefined;
      try {
        released = entries.call('releaseInput', (bytes) => peer?.send(bytes) ?? false) ?? undefined;
      } catch {
        // leaving goes on
      }
      if (!released) return bye();
      let said = false;
      const once = () => {
        if (said) return;
        said = true;
        bye();
      };
      void released.then(() => peer?.ctrlFlushed?.()).then(once, once);
      setTimeout(once, LEAVE_RELEASE_BOUND_MS);
    };

    const back = (): void => actions.leave('back');

    /**
     * The screen goes away by any other way (history back, a link elsewhere, signing out): it leaves
     * as the leave buttons do. Runs before the link's teardown, which would close the socket the
     * `bye` needs: the link is taken from it here and closed by the farewell. Strict mode's trial
     * unmount is followed by a mount before the microtask runs; that one only closes what it took.
     */
    const unmounted = (): void => {
      mounts -= 1;
      if (left) {
        // Left already: the farewell closes its link, not the teardown.
        if (refs.peerRef.current === leaving?.peer) refs.peerRef.current = null;
        if (refs.sigRef.current === leaving?.sig) refs.sigRef.current = null;
        return;
      }
      const peer = refs.peerRef.current;
      const sig = refs.sigRef.current;
      refs.peerRef.current = null;
      refs.sigRef.current = null;
      queueMicrotask(() => {
        if (mounts > 0) {
          for (const c of [peer, sig]) {
            try {
              c?.close();
            } catch {
              // replaced anyway
            }
          }
          return;
        }
        if (left) return;
        left = true;
        farewell('back', peer, sig);
      });
    };
    const mounted = (): void => {
      mounts += 1;
    };

    const sendSignal = (msg: SignalMessage): boolean => {
      const sig = refs.sigRef.current;
      if (!sig) return false;
      try {
        sig.send(msg);
        return true;
      } catch {
        return false;
      }
    };

    const actions: SessionActions = {
      sendSignal,
      sendFrame: (bytes) => refs.peerRef.current?.send(bytes) ?? false,
      sendMediaFrame: (bytes) => refs.peerRef.current?.sendMedia(bytes) ?? false,
      sendSoundFrame: (bytes) => refs.peerRef.current?.sendSound(bytes) ?? false,
      showBuffering(reason, text, maxMs) {
        if (bufferTimer) clearTimeout(bufferTimer);
        const t = (text ?? '').trim();
        store.setState({ buffering: { reason, text: t || null, startedAt: Date.now() } });
        bufferTimer = setTimeout(() => {
          bufferTimer = null;
          store.setState({ buffering: null });
        }, maxMs ?? bufferingMaxMs(reason));
      },
      clearBuffering() {
        if (bufferTimer) clearTimeout(bufferTimer);
        bufferTimer = null;
        if (store.getState().buffering) store.setState({ buffering: null });
      },
      leave(reason: LeaveReason) {
        if (left) return;
        left = true;
        farewell(reason, refs.peerRef.current, refs.sigRef.current);
        navRef.current(-1);
      },
      reconnect() {
        const st = store.getState();
        try {
          entries.call('onManualReconnect');
        } catch {
          // the nudge is best effort
        }
        // Before a key and consent, with signalling given up, or with keys that cannot agree, an
        // ICE restart mends nothing: the link starts over from its first step instead.
        const keysDisagree = entries.call('linkKeysDisagree') === true;
        if (!refs.kexDoneRef.current || !refs.confirmAcceptedRef.current || st.sigStatus === 'closed' || keysDisagree) {
          setters.setErr(null);
          setters.setGaveUp(false);
          if (st.confirmState === 'rejected' || st.confirmState === 'timeout') setters.setConfirmState('idle');
          actions.showBuffering('reconnect', '正在重新连接…');
          entries.call('restartLink');
          return;
        }
        actions.showBuffering('reconnect', '正在重新连接…');
        setters.setErr(null);
        entries.call('retryLinkWaits');
        const peer = refs.peerRef.current;
        if (peer) {
          refs.lastOfferAtRef.current = Date.now();
          void commands.restartIce();
        } else {
          setters.setGaveUp(true);
          actions.clearBuffering();
          setters.setErr('会话未就绪，请返回设备列表重连');
        }
      },
      togglePrivacy(key) {
        const prev = store.getState().privacy;
        const next = { ...prev, [key]: !prev[key] };
        store.setState({ privacy: next });
        // the switch of the screen stores "true"/"false" (the settings page writes "1"/"0")
        if (key === 'clipboardSync') writeText(settingKeys.autoClipboard, next.clipboardSync ? 'true' : 'false');
        sendSignal({
          kind: 'privacy-control',
          payload: {
            lockOnEnd: next.lockOnEnd,
            muteHost: next.muteHost,
            privacyBlackout: next.privacyBlackout,
            streamBlack: next.streamBlack,
            clipboardSync: next.clipboardSync,
          },
        });
        showToast(privacyToasts[key][next[key] ? 0 : 1]);
      },
      powerAction(action) {
        if (!selectReady(store.getState())) return;
        const restart = action === 'restart';
        setPendingConfirm({
          text: restart ? '请求电脑重启？对方需确认后才会执行。' : '请求电脑关机？对方需确认。关机后需 WOL 或现场开机。',
          onYes: () => {
            sendSignal({ kind: 'power-action', payload: { action } });
            showToast(restart ? '已发送重启请求，等待对方确认' : '已发送关机请求，等待对方确认');
          },
        });
      },
      switchInput(on) {
        store.setState({ inputEnabled: on });
        if (!on) showToast('已锁定输入，可长按画面截图');
      },
    };

    const commands: LinkCommands = {
      setDisplayPref(pref) {
        refs.displayPrefRef.current = pref;
      },
      setAudioPlayback(on) {
        refs.audioEnabledRef.current = on;
      },
      notePictureAt(at) {
        refs.lastVideoAtRef.current = Math.max(refs.lastVideoAtRef.current, at);
      },
      prepareOfferRestart() {
        refs.lastOfferAtRef.current = Date.now();
        refs.offerAnsweredRef.current = false;
      },
      async restartIce() {
        if (entries.has('restartLinkIce')) return entries.call('restartLinkIce');
        await refs.peerRef.current?.startOffer({ iceRestart: true });
      },
    };

    const value: SessionContextValue = {
      ...route,
      ...screenRefs(refs),
      link: linkView(refs),
      ...setters,
      ...actions,
      ...commands,
      store,
      entries,
      signals,
      call: entries.call.bind(entries) as EntryRegistry['call'],
    };
    return { ctx: value, refs, back, mounted, unmounted };
    // One context per mount: the route's room is the screen's identity (the route remounts on change).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [route.room]);

  // Declared before the link's hook: its clean-up runs before the link's teardown.
  useEffect(() => {
    mounted();
    return unmounted;
  }, [mounted, unmounted]);

  // Picture statistics that arrive while a notice is shown clear it.
  useEffect(
    () =>
      ctx.store.subscribe((s, prev) => {
        if (s.stats !== prev.stats && s.buffering) ctx.clearBuffering();
      }),
    [ctx],
  );

  /** `refs`: the link's state, for the link and the screen alone. `back`: the error line's "返回",
   * the leave of the header's back button. */
  return { ctx, refs, back, linkRef, pendingConfirm, setPendingConfirm };
}

// Sessions whose capture start is still waiting (e.g. on the permission prompt).
const micStarting = new WeakSet<SessionContextValue>();

/** Microphone uplink switch of the screen; a tap while capture is being asked for does nothing. */
export async function toggleMicUplink(ctx: SessionContextValue): Promise<void> {
  if (micStarting.has(ctx)) return;
  const st = ctx.store.getState();
  const toast = (t: string) => ctx.call('showToast', t);
  if (st.micOn) {
    ctx.call('stopMicUplink');
    ctx.store.setState({ micOn: false });
    toast('麦克风已关闭');
    return;
  }
  if (!ctx.link.chOpen || !ctx.link.kexDone) {
    toast('连接未就绪，无法开启语音');
    return;
  }
  micStarting.add(ctx);
  try {
    await ctx.call('startMicUplink', (frame) => ctx.sendSoundFrame(frame));
    ctx.store.setState({ micOn: true });
    toast('麦克风已开启 · 对方可听到你说话');
  } catch (e) {
    toast(`无法打开麦克风: ${e instanceof Error ? e.message : String(e)}`);
  } finally {
    micStarting.delete(ctx);
  }
}

// The page of "/session/:roomId": the controller's view of one remote computer.
import { type ReactNode, useEffect, useMemo } from 'react';
import { useNavigate } from 'react-router-dom';
import { useAccountRun } from '../shared/auth/accountRun';
import { useAuthStore } from '../shared/auth/authStore';
import { readText } from '../shared/lib/storage';
import { installJointSession } from './automation';
import type { SessionRefs } from './linkState';
import { mark } from './testHooks';
import { remoteOsOf } from './screenRules';
import { SessionContext, useSession, useSessionState } from './sessionContext';
import { ConfirmDialog, ConsentOverlay, ErrorLine, ProgressOverlay, Toast } from './SessionOverlays';
import { FeatureHosts, SessionSlot } from './SessionSlot';
import type { SessionFeature } from './feature';
import { useSessionController, type ScreenRoute } from './useSessionController';
import { useSessionLink } from './useSessionLink';
import { useScreenLayout } from './useScreenLayout';
import { PictureBox } from '../media/PictureBox';
import './controls/controlsState';
import { IMMERSIVE_Z, zOf } from './layers';
import { bannerBottom, chromeRight } from './screenInsets';

export const LAST_REMOTE_OS_KEY = 'dravik/lastRemoteOs';

export interface SessionScreenProps {
  roomId: string;
  serviceSessionId: string | null;
  sameAccount: boolean;
  remoteOs: string;
  /** The features plugged in; the app composes the list. */
  features: SessionFeature[];
}

export function SessionScreen(props: SessionScreenProps) {
  const navigate = useNavigate();
  const account = useAccountRun();
  const userPhone = useAuthStore((s) => (typeof s.user?.phone === 'string' ? s.user.phone : null));
  const { features } = props;
  const route = useMemo<ScreenRoute>(
    () => ({
      room: props.roomId,
      serviceSessionId: props.serviceSessionId,
      sameAccount: props.sameAccount,
      remoteOs: remoteOsOf(props.remoteOs, readText(LAST_REMOTE_OS_KEY)),
    }),
    [props.roomId, props.serviceSessionId, props.sameAccount, props.remoteOs],
  );
  const nav = (to: string | number, opts?: { replace?: boolean }) =>
    typeof to === 'number' ? navigate(to) : navigate(to, opts);
  const { ctx, refs, back, pendingConfirm, setPendingConfirm } = useSessionController(route, nav);

  useEffect(() => installJointSession(ctx), [ctx]);
  useEffect(() => {
    mark('mount');
    return ctx.store.subscribe((st) => {
      if (st.kexState === 'done') mark('kexDone');
      if (st.chState === 'open') mark('chOpen');
      if (st.hasVideo) mark('firstPicture');
    });
  }, [ctx]);
  useSessionLink(ctx, refs, { account, userPhone, nav });
  useScreenLayout(ctx);

  return (
    <SessionContext.Provider value={ctx}>
      <FeatureHosts features={features} />
      <ScreenBox room={ctx.room}>
        <span className="sr-only" data-testid="session-room">
          {ctx.room}
        </span>
        <span className="sr-only" data-testid="session-id">
          {ctx.serviceSessionId ?? ''}
        </span>
        <Header features={features} />
        <PictureArea features={features} surfaces={refs} />
        <Banners features={features} />
        <SessionSlot name="controls" features={features} />
        <SessionSlot name="panel" features={features} />
        <ConsentOverlay />
        <ErrorLine onBack={back} />
        <Toast />
        <ConfirmDialog pending={pendingConfirm} onDone={() => setPendingConfirm(null)} />
        <SessionSlot name="overlay" features={features} />
      </ScreenBox>
    </SessionContext.Provider>
  );
}

/**
 * The screen's box: in the page's flow, or over the whole window while immersive. It is the
 * stacking context of every part of the screen (layers.ts orders them).
 */
function ScreenBox({ room, children }: { room: string; children: ReactNode }) {
  const immersive = useSessionState((x) => x.immersive);
  return (
    <div
      className={`${immersive ? 'fixed inset-0' : 'relative min-h-0 flex-1'} isolate flex flex-col overflow-hidden bg-black text-white`}
      style={immersive ? { zIndex: IMMERSIVE_Z } : undefined}
      data-testid="session-route"
      data-room={room}
      data-immersive={immersive ? '1' : undefined}
    >
      {children}
    </div>
  );
}

function Header({ features }: { features: SessionFeature[] }) {
  const s = useSession();
  const immersive = useSessionState((x) => x.immersive);
  const hasVideo = useSessionState((x) => x.hasVideo);
  const dragging = useSessionState((x) => !!x.pointerDragActive);
  const m = useSessionState((x) => x.controlsLayout?.metrics);
  if (immersive || dragging) return null;
  return (
    <header
      className={`velk-session-chrome flex items-center gap-2 px-3 py-2 ${hasVideo ? 'absolute left-0 right-0 top-0 bg-transparent' : 'relative'}`}
      style={{ zIndex: zOf('chrome'), ...(m ? { paddingLeft: m.headerPadX, paddingRight: m.headerPadX } : {}) }}
      data-testid="session-header"
    >
      <button
        type="button"
        className="shrink-0 text-[14px]"
        style={m ? { height: m.headerBackH } : undefined}
        data-testid="session-back"
        onClick={() => s.leave('back')}
      >
        ← 返回
      </button>
      <div className="flex min-w-0 flex-1 items-center justify-end gap-2">
        <SessionSlot name="header" features={features} />
      </div>
    </header>
  );
}

/** The banners of the features, one column above the tabs and the controls on the picture. */
function Banners({ features }: { features: SessionFeature[] }) {
  const bottom = useSessionState(bannerBottom);
  const right = useSessionState(chromeRight);
  return (
    <div
      className="pointer-events-none absolute left-3 flex flex-col-reverse gap-2 [&>*]:pointer-events-auto"
      style={{ bottom, right: right + 12, zIndex: zOf('banner') }}
      data-testid="session-banners"
    >
      <SessionSlot name="banner" features={features} />
    </div>
  );
}

/** `surfaces`: where the screen puts its canvas elements (features read them from the context). */
function PictureArea({ features, surfaces }: { features: SessionFeature[]; surfaces: Pick<SessionRefs, 'canvasRef' | 'pipCanvasRef'> }) {
  const s = useSession();
  const zoom = useSessionState((x) => x.zoom);
  const keyboardOpen = useSessionState((x) => x.layers.keyboard);
  const inset = useSessionState((x) => x.keyboardInset);
  const aligned = keyboardOpen && inset > 48;
  const stats = useSessionState((x) => x.stats);
  const picture = {
    width: stats.srcWidth || s.canvasRef.current?.width || 0,
    height: stats.srcHeight || s.canvasRef.current?.height || 0,
  };
  return (
    <div
      className="relative min-h-0 flex-1 overflow-hidden"
      style={
        aligned
          ? { paddingBottom: inset, paddingTop: 4, transition: 'padding 140ms', display: 'flex', alignItems: 'flex-end' }
          : undefined
      }
      data-testid="session-picture"
    >
      <div
        className="relative h-full w-full"
        style={{
          transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.scale})`,
          transformOrigin: keyboardOpen ? '50% 100%' : '50% 50%',
          transition: zoom.gesture ? 'none' : 'transform 140ms ease-out',
        }}
      >
        <PictureBox picture={picture} alignEnd={aligned} deps={[keyboardOpen, inset, zoom.scale]}>
          <canvas
            ref={(el) => {
              surfaces.canvasRef.current = el;
            }}
            className="block h-full w-full bg-black"
            style={{ touchAction: 'none' }}
            data-testid="session-canvas"
          />
          <SessionSlot name="picture" features={features} />
        </PictureBox>
      </div>
      <canvas
        ref={(el) => {
          surfaces.pipCanvasRef.current = el;
        }}
        width={0}
        height={0}
        aria-hidden
        style={{ position: 'absolute', width: 0, height: 0, opacity: 0, pointerEvents: 'none' }}
        data-testid="session-pip-canvas"
      />
      <SessionSlot name="surface" features={features} />
      <ProgressOverlay />
    </div>
  );
}

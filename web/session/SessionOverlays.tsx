// The screen's own layers: progress overlay, consent overlay, error line, toast, confirm dialog.
import { useSession, useSessionState } from './sessionContext';
import { selectReady } from './sessionStore';
import {
  bufferingDefaultText,
  consentCard,
  errorLineOffersReconnect,
  errorLineShown,
  overlayProblem,
  stageText,
  type ProblemAction,
} from './screenRules';
import type { PendingConfirm } from './useSessionController';
import { zOf } from './layers';

function useProblemAction() {
  const s = useSession();
  return (a: ProblemAction) => (a === 'back' ? s.leave('confirm_cancel') : s.reconnect());
}

export function ProgressOverlay() {
  const s = useSession();
  const run = useProblemAction();
  const st = useSessionState((x) => ({
    hasVideo: x.hasVideo,
    buffering: x.buffering,
    err: x.err,
    confirm: x.confirmState,
    sig: x.sigStatus,
    kexDone: x.kexState === 'done',
    chOpen: x.chState === 'open',
    ready: selectReady(x),
  }));
  if (st.hasVideo && !st.buffering) return null;
  const problem = overlayProblem({ hasVideo: st.hasVideo, err: st.err, confirm: st.confirm, sigStatus: st.sig });
  const title =
    problem?.title ??
    (st.hasVideo && st.buffering
      ? (st.buffering.text ?? bufferingDefaultText(st.buffering.reason))
      : stageText({ confirm: st.confirm, sigStatus: st.sig, kexDone: st.kexDone, chOpen: st.chOpen, ready: st.ready }));
  return (
    <div
      className="absolute inset-0 flex flex-col items-center justify-center gap-3 bg-black px-8 text-center text-white"
      style={{ zIndex: zOf('progress') }}
      data-testid="session-progress"
      data-problem={problem?.kind ?? ''}
    >
      {problem ? (
        <div className="flex h-10 w-10 items-center justify-center rounded-full bg-red-500 text-xl font-bold">!</div>
      ) : (
        <div className="h-9 w-9 animate-spin rounded-full border-2 border-white/25 border-t-white" aria-hidden />
      )}
      <div className="text-[16px] font-semibold" data-testid="session-progress-title">
        {title}
      </div>
      {problem ? <div className="max-w-xs text-[13px] text-white/70">{problem.hint}</div> : null}
      <div className="mt-2 flex gap-3">
        {problem ? (
          <>
            <button type="button" className="velk-btn-primary px-4 py-2" onClick={() => run(problem.primary.action)}>
              {problem.primary.label}
            </button>
            {problem.secondary ? (
              <button
                type="button"
                className="velk-btn-secondary px-4 py-2"
                onClick={() => run(problem.secondary!.action)}
              >
                {problem.secondary.label}
              </button>
            ) : null}
          </>
        ) : (
          <button type="button" className="velk-btn-secondary px-4 py-2" onClick={() => s.leave('confirm_cancel')}>
            退出远控
          </button>
        )}
      </div>
    </div>
  );
}

const card = 'w-full max-w-sm rounded-2xl bg-white p-5 text-center text-slate-900 shadow-xl';

export function ConsentOverlay() {
  const s = useSession();
  const st = useSessionState((x) => ({
    gaveUp: x.gaveUp,
    hasVideo: x.hasVideo,
    confirm: x.confirmState,
    err: x.err,
  }));
  const c = consentCard({ ...st, sameAccount: s.sameAccount });
  if (!c) return null;
  return (
    <div className="absolute inset-0 flex items-center justify-center bg-black/60 p-6" style={{ zIndex: zOf('consent') }} data-testid="session-consent" data-card={c.kind}>
      {c.kind === 'gave-up' ? (
        <div className={card}>
          <div className="text-3xl">⟳</div>
          <div className="mt-2 text-[17px] font-semibold">画面中断</div>
          <div className="mt-2 text-[13px] text-slate-600">{c.text}</div>
          <div className="mt-4 flex justify-center gap-3">
            <button type="button" className="velk-btn-primary px-4 py-2" onClick={() => s.reconnect()}>
              一键重连
            </button>
            <button type="button" className="velk-btn-secondary px-4 py-2" onClick={() => s.leave('confirm_cancel')}>
              返回列表
            </button>
          </div>
        </div>
      ) : c.kind === 'calling' ? (
        <div className={card}>
          <div className="mx-auto h-3 w-3 animate-pulse rounded-full bg-emerald-500" />
          <div className="mt-3 text-[17px] font-semibold" data-testid="session-consent-title">
            正在呼叫对方电脑…
          </div>
          <div className="mt-2 text-[13px] text-slate-600">
            协助连接需对方在电脑上点「接听 · 允许控制」。同账号设备一点即连，无需接听。
          </div>
          <button
            type="button"
            className="velk-btn-secondary mt-4 px-4 py-2"
            data-testid="session-consent-cancel"
            onClick={() => s.leave('confirm_cancel')}
          >
            取消呼叫
          </button>
        </div>
      ) : (
        <div className={card}>
          <div className="mx-auto flex h-10 w-10 items-center justify-center rounded-full bg-red-500 text-xl font-bold text-white">
            !
          </div>
          <div className="mt-3 text-[17px] font-semibold" data-testid="session-consent-title">
            {c.title}
          </div>
          <button
            type="button"
            className="velk-btn-primary mt-4 px-4 py-2"
            data-testid="session-consent-back"
            onClick={() => s.leave('confirm_cancel')}
          >
            返回
          </button>
        </div>
      )}
    </div>
  );
}

export function ErrorLine({ onBack }: { onBack: () => void }) {
  const s = useSession();
  const err = useSessionState((x) => x.err);
  const gaveUp = useSessionState((x) => x.gaveUp);
  if (!err || !errorLineShown(err, gaveUp)) return null;
  return (
    <div
      className="absolute left-3 right-3 top-14 flex items-start gap-2 rounded-xl bg-red-600/90 px-3 py-2 text-[13px] text-white"
      style={{ zIndex: zOf('errorLine') }}
      data-testid="session-error"
    >
      <div className="min-w-0 flex-1 break-words" data-testid="session-error-text">
        {err}
      </div>
      {errorLineOffersReconnect(err) ? (
        <>
          <button type="button" className="shrink-0 underline" onClick={() => s.reconnect()}>
            一键重连
          </button>
          <button type="button" className="shrink-0 underline" onClick={onBack}>
            返回
          </button>
        </>
      ) : null}
      <button type="button" aria-label="关闭提示" className="shrink-0 px-1" onClick={() => s.setErr(null)}>
        ×
      </button>
    </div>
  );
}

export function Toast() {
  const toast = useSessionState((x) => x.toast);
  const hasVideo = useSessionState((x) => x.hasVideo);
  if (!toast) return null;
  return (
    <div
      style={{ zIndex: zOf('toast') }}
      className={`pointer-events-none absolute left-1/2 -translate-x-1/2 rounded-full bg-black/80 px-4 py-2 text-[13px] text-white ${
        hasVideo ? 'bottom-24' : 'top-20'
      }`}
      data-testid="session-toast"
    >
      {toast}
    </div>
  );
}

export function ConfirmDialog({ pending, onDone }: { pending: PendingConfirm | null; onDone: () => void }) {
  if (!pending) return null;
  return (
    <div className="absolute inset-0 flex items-center justify-center bg-black/50 p-6" style={{ zIndex: zOf('dialog') }} data-testid="session-confirm">
      <div className={card}>
        <div className="text-[15px]">{pending.text}</div>
        <div className="mt-4 flex justify-center gap-3">
          <button type="button" className="velk-btn-secondary px-4 py-2" onClick={onDone}>
            取消
          </button>
          <button
            type="button"
            className="velk-btn-primary px-4 py-2"
            data-testid="session-confirm-yes"
            onClick={() => {
              onDone();
              pending.onYes();
            }}
          >
            确定
          </button>
        </div>
      </div>
    </div>
  );
}

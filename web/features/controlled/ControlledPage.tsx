// The page of "/controlled/:roomId": this phone offered to a computer of the same account.
import { Navigate, useNavigate, useParams, useSearchParams } from 'react-router-dom';
import { hasInvokeBridge } from '../../shared/platform/bridge';
import { useAccountRun } from '../../shared/auth/accountRun';
import { useAuthStore } from '../../shared/auth/authStore';
import { ConsentDialog } from './ConsentDialog';
import { readBridgeStatus } from './nativeBridge';
import {
  checklist,
  connectInstructions,
  controlledPageState,
  figures,
  openA11yAction,
  requestCaptureAction,
  roomStateInput,
  stateLine,
  stateText,
  stateTone,
  waitingPageState,
  WAITING_LINE,
  type PageState,
} from './pageState';
import { isWaitingRoomId, roomTextOf } from './room';
import { describeControlledStatus } from './status';
import { useControlledRoom, useControlledWaiting } from './useControlled';
import { controlledRoute, routes } from '../../shared/lib/routes';

const OUTSIDE_APP = '被控会话需在 App 内运行（Telvane App）';

const TONES = {
  green: 'border-emerald-500/40 bg-emerald-500/10 text-emerald-300',
  amber: 'border-amber-500/40 bg-amber-500/10 text-amber-300',
  red: 'border-red-500/40 bg-red-500/10 text-red-300',
  blue: 'border-sky-500/40 bg-sky-500/10 text-sky-300',
};

function StateBadge({ state }: { state: PageState }) {
  if (state === 'connecting' || state === 'waiting_pc') {
    return <span className="h-9 w-9 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent" />;
  }
  return (
    <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full border-2 border-current text-[15px] font-bold">
      {state === 'streaming' ? '●' : '!'}
    </span>
  );
}

export function ControlledPage() {
  const { roomId } = useParams();
  const [query] = useSearchParams();
  const navigate = useNavigate();
  const token = useAuthStore((s) => s.accessToken);
  const account = useAccountRun();
  const room = roomTextOf(roomId, query);
  const waitingMode = isWaitingRoomId(room);
  const inApp = hasInvokeBridge();
  const run = inApp && !!token;
  const { session, view } = useControlledRoom(run && !waitingMode ? room : null, account);
  const { waiting, view: wview } = useControlledWaiting(run && waitingMode, account, (r) =>
    navigate(controlledRoute(r), { replace: true }),
  );
  if (!token) return <Navigate to={routes.login} replace />;

  const bridgeStatus = (waitingMode ? wview?.bridgeStatus : view?.bridgeStatus) ?? null;
  const native = (waitingMode ? wview?.nativeStatus : view?.nativeStatus) ?? null;
  const err = !inApp ? OUTSIDE_APP : !waitingMode && !room ? '缺少 roomId' : (view?.err ?? null);
  const input = view ? roomStateInput(view) : null;
  const state: PageState = waitingMode
    ? waitingPageState(bridgeStatus)
    : input
      ? controlledPageState({ ...input, err })
      : err
        ? 'error'
        : 'connecting';
  const waitingText = wview?.waitingText ?? '等待电脑发起连接…';
  const headline = waitingMode ? (waitingText.startsWith('等待') ? '等待电脑连接' : waitingText) : stateText(state);
  const log = (text: string) => (waitingMode ? waiting?.log(text) : session?.log(text));
  const captureReady = !!(bridgeStatus?.captureRunning || bridgeStatus?.captureReady);
  const leave = () => navigate(routes.home);
  const copy = () => {
    const text = connectInstructions(waitingMode, room);
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => log('已复制电脑端连接说明'),
        () => log('复制失败'),
      );
  };

  return (
    <div className="velk-page" data-testid="controlled-page" data-state={state}>
      <header className="flex items-center gap-2 px-3 pt-[calc(8px+var(--velk-sat))] pb-2">
        <button type="button" className="velk-btn-ghost w-20 shrink-0 text-left" onClick={leave} data-testid="controlled-leave">
          ← 结束
        </button>
        <h1 className="min-w-0 flex-1 truncate text-center text-[17px] font-semibold">被电脑控制</h1>
        <div className="w-20 shrink-0" />
      </header>
      <div className="velk-page-pad space-y-3">
        <section className={`flex items-center gap-3 rounded-2xl border p-4 ${TONES[stateTone(state)]}`}>
          <StateBadge state={state} />
          <div className="min-w-0">
            <div className="text-[16px] font-semibold text-slate-100" data-testid="controlled-headline">
              {headline}
            </div>
            <div className="mt-1 text-[13px] text-slate-300">{waitingMode ? WAITING_LINE : stateLine(state)}</div>
          </div>
        </section>

        <section className="velk-card divide-y divide-slate-800" data-testid="controlled-checklist">
          {checklist(waitingMode ? null : input, bridgeStatus).map((row) => (
            <div key={row.label} className="flex items-center justify-between px-4 py-2.5 text-[14px]">
              <span>{row.label}</span>
              <span className={row.ready ? 'text-emerald-400' : 'text-slate-400'}>{row.ready ? '就绪' : row.hint}</span>
            </div>
          ))}
          {native && (
            <div className="px-4 py-2.5 text-[12px] text-slate-400" data-testid="controlled-native">
              本机：{describeControlledStatus(native)}
              {native.lastError ? ` · ${native.lastError}` : ''}
            </div>
          )}
        </section>

        <div className="grid grid-cols-2 gap-2">
          <button
            type="button"
            className="velk-btn-primary"
            onClick={() => log(requestCaptureAction(readBridgeStatus() ?? bridgeStatus))}
          >
            {captureReady ? '重新授权录屏' : '允许录屏'}
          </button>
          <button type="button" className="velk-btn-secondary" onClick={() => log(openA11yAction())}>
            开启无障碍
          </button>
        </div>

        <section className="velk-card space-y-2 p-4 text-[13px] text-slate-300">
          <div className="text-[14px] font-semibold text-slate-100">电脑如何连上本机</div>
          <ol className="list-decimal space-y-1 pl-5">
            <li>电脑安装并打开远控桌面端</li>
            <li>
              用<b>同一账号</b>（用户名/手机号/邮箱）+ 密码登录
            </li>
            <li>
              打开「我的设备」→ 找到本手机 → 点<b> 控制手机</b>
            </li>
            {!waitingMode && <li>高级：也可手动填入下方房间号</li>}
          </ol>
          {!waitingMode && (
            <div className="rounded-xl bg-slate-900 px-3 py-2">
              <div className="text-[11px] text-slate-500">房间号</div>
              <div className="break-all font-mono text-[12px]" data-testid="controlled-room">
                {room}
              </div>
            </div>
          )}
          {waitingMode && <div data-testid="controlled-waiting">{waitingText}</div>}
          <button type="button" className="velk-btn-secondary w-full" onClick={copy}>
            复制连接说明
          </button>
        </section>

        <section className="velk-card p-4">
          <div className="mb-2 text-[14px] font-semibold">运行数据</div>
          <div className="grid grid-cols-3 gap-2" data-testid="controlled-figures">
            {figures(view, bridgeStatus, native).map((f) => (
              <div key={f.label} className="rounded-xl bg-slate-900 px-2 py-2 text-center">
                <div className="text-[11px] text-slate-500">{f.label}</div>
                <div className="font-mono text-[15px]" data-figure={f.label}>
                  {f.value}
                </div>
              </div>
            ))}
          </div>
        </section>

        {err && (
          <div className="rounded-xl border border-red-500/40 bg-red-500/10 px-3 py-2 text-[13px] text-red-300" data-testid="controlled-error">
            {err}
          </div>
        )}

        {!waitingMode && view?.consent && <ConsentDialog prompt={view.consent} onAnswer={(a) => session?.answerConsent(a)} />}

        <details className="velk-card p-4 text-[12px]">
          <summary className="cursor-pointer text-[13px] text-slate-300">技术日志（排障）</summary>
          <div className="mt-2 space-y-0.5 font-mono text-slate-400" data-testid="controlled-log">
            {view && (
              <div>
                sig={view.sigStatus} kex={view.kexState} ch={view.chState} frames={view.framesSent} fb={view.fallbackFrames}
              </div>
            )}
            {(waitingMode ? wview?.log : view?.log)?.map((line, i) => <div key={`${i}-${line}`}>{line}</div>)}
          </div>
        </details>
      </div>
    </div>
  );
}


// The control request of a computer that is not this phone's own account: the user allows or rejects.
import { consentTiming, type ConsentPrompt } from './consent';

export function ConsentDialog({ prompt, onAnswer }: { prompt: ConsentPrompt; onAnswer: (accept: boolean) => void }) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-6">
      <div
        className="w-full max-w-sm space-y-3 rounded-2xl border border-amber-500/40 bg-slate-900 p-5 text-slate-100"
        role="dialog"
        aria-modal="true"
        aria-label="远程控制请求"
        data-testid="controlled-consent"
      >
        <div className="text-[17px] font-semibold">远程控制请求</div>
        <div className="text-[14px]">
          <b data-testid="controlled-consent-label">{prompt.label}</b> 请求控制本机
        </div>
        <div className="text-[12px] text-amber-300">
          对方不是本账号的电脑。允许后对方可以看到并操作本机。{Math.round(consentTiming.promptMs / 1000)} 秒内未允许将自动拒绝。
        </div>
        <div className="grid grid-cols-2 gap-2 pt-1">
          <button type="button" className="velk-btn-secondary" onClick={() => onAnswer(false)}>
            拒绝
          </button>
          <button type="button" className="velk-btn-primary" onClick={() => onAnswer(true)}>
            允许控制
          </button>
        </div>
      </div>
    </div>
  );
}

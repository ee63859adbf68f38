// The first-run coach: once per installation, 400 ms after the first picture of a ready session.
import { useEffect, useState } from 'react';
import { readText, writeText } from '../../shared/lib/storage';
import { useSessionState } from '../sessionContext';
import { selectReady } from '../sessionStore';
import { zOf } from '../layers';

export const COACH_KEY = 'dravik/firstRunCoach/v1';
/** Wait after the conditions hold before the coach shows (ms). */
export const COACH_DELAY_MS = 400;

export function Coach() {
  const due = useSessionState((x) => selectReady(x) && x.hasVideo && !x.err);
  const [dismissed, setDismissed] = useState(() => readText(COACH_KEY) === '1');
  const [shown, setShown] = useState(false);

  useEffect(() => {
    if (!due || dismissed) {
      setShown(false);
      return;
    }
    const t = setTimeout(() => setShown(true), COACH_DELAY_MS);
    return () => clearTimeout(t);
  }, [due, dismissed]);

  if (!shown || !due || dismissed) return null;
  const dismiss = () => {
    writeText(COACH_KEY, '1');
    setDismissed(true);
  };
  return (
    <div className="fixed inset-0 flex items-end justify-center bg-black/40 p-4" style={{ zIndex: zOf('dialog') }} data-testid="first-run-coach" onClick={dismiss}>
      <div
        className="w-full max-w-sm rounded-2xl bg-[#1c1c1e] p-5 text-white shadow-xl"
        style={{ marginBottom: 'var(--velk-sab, 0px)' }}
        onClick={(e) => e.stopPropagation()}
        data-testid="first-run-coach-card"
      >
        <h3 className="text-[17px] font-semibold">点屏幕即可控制</h3>
        <p className="mt-2 text-[14px] text-white/80">轻点 = 左键 · 长按 = 右键</p>
        <p className="mt-1 text-[14px] text-white/80">底栏可开键盘与更多工具</p>
        <button type="button" className="mt-4 w-full rounded-xl bg-blue-600 py-2.5 text-[15px]" onClick={dismiss}>
          知道了
        </button>
      </div>
    </div>
  );
}

// The small "i" beside a label and its tip dialog; every way of closing marks the tip as seen.
// The dialog is drawn in the document's body, so that a surrounding label or row never gets its clicks.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { markTipSeen, TIPS, type Tip } from '../../shared/settings/tips';
import { OVER_SCREEN_Z } from '../layers';

export function TipButton({ tipId }: { tipId: string }) {
  const tip = TIPS[tipId];
  const [open, setOpen] = useState(false);
  if (!tip) return null;
  return (
    <>
      <button
        type="button"
        className="inline-flex h-4 w-4 shrink-0 items-center justify-center rounded-full border border-current text-[10px] font-semibold leading-none opacity-70"
        aria-label={`说明：${tip.title}`}
        data-testid={`tip-${tipId}`}
        onClick={(e) => {
          e.stopPropagation();
          e.preventDefault();
          setOpen(true);
        }}
      >
        i
      </button>
      {open
        ? createPortal(
            <TipDialog
              tip={tip}
              onClose={() => {
                markTipSeen(tipId);
                setOpen(false);
              }}
            />,
            document.body,
          )
        : null}
    </>
  );
}

function TipDialog({ tip, onClose }: { tip: Tip; onClose(): void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div
      className="fixed inset-0 flex items-center justify-center bg-black/50 p-6"
      style={{ zIndex: OVER_SCREEN_Z }}
      data-testid="tip-backdrop"
      onClick={(e) => {
        // React hands portal clicks to the button's ancestors too: they stop here.
        e.stopPropagation();
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={tip.title}
        className="relative w-full max-w-xs rounded-2xl bg-white p-4 text-left text-[#171717] shadow-xl"
        data-testid="tip-dialog"
      >
        <button type="button" className="absolute right-3 top-2 text-[18px] text-black/50" aria-label="关闭" onClick={onClose}>
          ×
        </button>
        <h3 className="pr-6 text-[15px] font-semibold">{tip.title}</h3>
        <p className="mt-2 text-[13px] leading-5 text-black/70">{tip.text}</p>
        <button type="button" className="mt-4 w-full rounded-xl bg-[#171717] py-2 text-[14px] text-white" onClick={onClose}>
          知道了
        </button>
      </div>
    </div>
  );
}

// The display chooser in the session header.
import { useEffect, useRef, useState } from 'react';
import { displayLabel, shownDisplay, type RemoteDisplay } from './displayModel';

export interface DisplayPickerProps {
  displays: RemoteDisplay[];
  currentId: number | null;
  onSelect: (id: number, name: string) => void;
}

export function DisplayPicker({ displays, currentId, onSelect }: DisplayPickerProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside);
    return () => document.removeEventListener('pointerdown', outside);
  }, [open]);

  const shown = shownDisplay(displays, currentId);
  if (!shown) return null;
  const label = displayLabel(shown, displays.indexOf(shown));
  const many = displays.length > 1;

  return (
    <div ref={root} className="relative" data-testid="display-picker">
      <button
        type="button"
        className="velk-btn-ghost flex max-w-[44vw] items-center gap-1 truncate text-[13px] text-slate-100 disabled:opacity-60"
        disabled={!many}
        aria-label={many ? `${label}，共 ${displays.length} 个屏幕` : label}
        aria-expanded={many ? open : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="truncate">{label}</span>
        {many ? (
          <span className="shrink-0 text-slate-400">
            {displays.length} ▾
          </span>
        ) : null}
      </button>
      {open ? (
        <ul
          role="listbox"
          className="velk-session-chrome absolute left-0 top-full z-50 mt-1 min-w-[180px] overflow-hidden rounded-xl py-1 shadow-lg"
        >
          {displays.map((d, i) => {
            const text = displayLabel(d, i);
            const isShown = d.id === shown.id;
            return (
              <li key={d.id} role="option" aria-selected={isShown}>
                <button
                  type="button"
                  data-testid={`display-picker-item-${d.id}`}
                  className="flex w-full items-center gap-2 px-3 py-2 text-left text-[13px] text-slate-100 active:bg-white/10"
                  onClick={() => {
                    setOpen(false);
                    if (!isShown) onSelect(d.id, text);
                  }}
                >
                  <span className="min-w-0 flex-1 truncate">{text}</span>
                  {d.width > 0 && d.height > 0 ? (
                    <span className="shrink-0 text-[11px] text-slate-400">
                      {d.width}×{d.height}
                    </span>
                  ) : null}
                  <span className="w-3 shrink-0 text-blue-400">{isShown ? '✓' : ''}</span>
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </div>
  );
}

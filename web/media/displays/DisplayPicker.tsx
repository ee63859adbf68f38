// The display chooser in the session header.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { displayLabel, shownDisplay, type RemoteDisplay } from './displayModel';
import { OVER_SCREEN_Z } from '../../session/layers';

export interface DisplayPickerProps {
  displays: RemoteDisplay[];
  currentId: number | null;
  onSelect: (id: number, name: string) => void;
}

export function DisplayPicker({ displays, currentId, onSelect }: DisplayPickerProps) {
  // the list is drawn at the top of the page, above the screen's error line and toasts
  const [at, setAt] = useState<ListPlace | null>(null);
  const open = at !== null;
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const setOpen = (o: boolean) => {
    const r = root.current?.getBoundingClientRect();
    if (!o || !r) return setAt(null);
    // a chooser on the right half opens leftwards, so the list stays on screen
    const rightHalf = r.left > window.innerWidth / 2;
    setAt(rightHalf ? { top: r.bottom + 4, right: Math.max(0, window.innerWidth - r.right) } : { top: r.bottom + 4, left: r.left });
  };

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!root.current?.contains(t) && !list.current?.contains(t)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside);
    return () => document.removeEventListener('pointerdown', outside);
  }, [open]);

  const shown = shownDisplay(displays, currentId);
  if (!shown) return null;
  const choose = (d: RemoteDisplay, text: string) => {
    setOpen(false);
    if (d.id !== shown.id) onSelect(d.id, text);
  };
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
        onClick={() => setOpen(!open)}
      >
        <span className="truncate">{label}</span>
        {many ? (
          <span className="shrink-0 text-slate-400">
            {displays.length} ▾
          </span>
        ) : null}
      </button>
      {at
        ? createPortal(
            <PickerList listRef={list} at={at} displays={displays} shownId={shown.id} onChoose={choose} />,
            document.body,
          )
        : null}
    </div>
  );
}

type ListPlace = { top: number; left: number } | { top: number; right: number };

interface PickerListProps {
  listRef: RefObject<HTMLUListElement>;
  at: ListPlace;
  displays: RemoteDisplay[];
  shownId: number;
  onChoose: (d: RemoteDisplay, text: string) => void;
}

function PickerList({ listRef, at, displays, shownId, onChoose }: PickerListProps) {
  return (
    <ul
      ref={listRef}
      role="listbox"
      style={{ ...at, zIndex: OVER_SCREEN_Z }}
      className="velk-session-chrome fixed min-w-[180px] overflow-hidden rounded-xl py-1 shadow-lg"
    >
      {displays.map((d, i) => {
        const text = displayLabel(d, i);
        const isShown = d.id === shownId;
        return (
          <li key={d.id} role="option" aria-selected={isShown}>
            <button
              type="button"
              data-testid={`display-picker-item-${d.id}`}
              className="flex w-full items-center gap-2 px-3 py-2 text-left text-[13px] text-slate-100 active:bg-white/10"
              onClick={() => onChoose(d, text)}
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
  );
}

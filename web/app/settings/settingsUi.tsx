// Small pieces the settings tabs share: a section card, a switch row, a message slot.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';

export function Section({ title, hint, children, testId }: { title?: ReactNode; hint?: ReactNode; children?: ReactNode; testId?: string }) {
  return (
    <section className="velk-l-card space-y-3 p-4" data-testid={testId}>
      {(title || hint) && (
        <div>
          {title && <h2 className="velk-l-row-title">{title}</h2>}
          {hint && <p className="velk-l-row-meta mt-0.5">{hint}</p>}
        </div>
      )}
      {children}
    </section>
  );
}

export function Switch({
  label,
  hint,
  checked,
  disabled,
  onChange,
  testId,
}: {
  label: ReactNode;
  hint?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange(next: boolean): void;
  testId?: string;
}) {
  return (
    <label className={`flex items-center gap-3 ${disabled ? 'opacity-50' : ''}`}>
      <span className="min-w-0 flex-1">
        <span className="velk-l-row-title block">{label}</span>
        {hint && <span className="velk-l-row-meta block">{hint}</span>}
      </span>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        data-testid={testId}
        disabled={disabled}
        onClick={() => onChange(!checked)}
        className={`relative h-7 w-12 shrink-0 rounded-full transition-colors ${checked ? 'bg-[#171717]' : 'bg-[#d6d3cd]'}`}
      >
        <span className={`absolute top-0.5 h-6 w-6 rounded-full bg-white shadow transition-all ${checked ? 'left-[22px]' : 'left-0.5'}`} />
      </button>
    </label>
  );
}

export interface Flash {
  type: 'success' | 'error';
  text: string;
}

/** A message that clears itself `ms` after it was shown, unless another replaced it. */
export function useFlash(): [Flash | null, (f: Flash, ms: number) => void] {
  const [flash, setFlash] = useState<Flash | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback((f: Flash, ms: number) => {
    clearTimeout(timer.current);
    setFlash(f);
    timer.current = setTimeout(() => setFlash(null), ms);
  }, []);
  return [flash, show];
}

export function FlashLine({ flash, testId }: { flash: Flash | null; testId?: string }) {
  if (!flash) return null;
  return (
    <div className={`velk-l-alert ${flash.type === 'success' ? 'velk-l-alert-ok' : 'velk-l-alert-err'}`} data-testid={testId}>
      {flash.text}
    </div>
  );
}

export function Segment<T extends string>({ items, value, onChange }: { items: Array<[T, ReactNode]>; value: T; onChange(v: T): void }) {
  return (
    <div className="velk-l-segment">
      {items.map(([v, label]) => (
        <button key={v} type="button" className={`velk-l-segment-item ${value === v ? 'velk-l-segment-item-on' : ''}`} onClick={() => onChange(v)}>
          {label}
        </button>
      ))}
    </div>
  );
}

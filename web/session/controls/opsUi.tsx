// Small parts of the operations panel: chips, rows, switches, sliders.
import type { ReactNode } from 'react';
import type { LayoutMetrics } from './layoutMetrics';

type M = Pick<LayoutMetrics, 'opsChipMinH' | 'opsChipFont' | 'opsRowPy' | 'opsLabelFont'>;

export function Chip(p: { label: string; icon: string; active?: boolean; danger?: boolean; disabled?: boolean; m: M; onClick(): void; testId: string }) {
  const tone = p.danger ? 'bg-red-600/80 text-white' : p.active ? 'bg-[#0A84FF] text-white' : 'bg-white/10 text-white/90';
  return (
    <button
      type="button"
      className={`flex flex-1 flex-col items-center justify-center gap-0.5 rounded-xl ${tone} disabled:opacity-40`}
      style={{ minHeight: p.m.opsChipMinH, fontSize: p.m.opsChipFont }}
      disabled={p.disabled}
      aria-pressed={p.active}
      onClick={p.onClick}
      data-testid={p.testId}
    >
      <span aria-hidden className="text-[16px] leading-none">
        {p.icon}
      </span>
      {p.label}
    </button>
  );
}

/** A row with a label and a value text; the whole row is the button. */
export function Row(p: { label: string; value?: string; disabled?: boolean; m: M; onClick(): void; testId: string }) {
  return (
    <button
      type="button"
      className="flex w-full items-center justify-between text-left disabled:opacity-40"
      style={{ paddingTop: p.m.opsRowPy, paddingBottom: p.m.opsRowPy, fontSize: p.m.opsLabelFont }}
      disabled={p.disabled}
      onClick={p.onClick}
      data-testid={p.testId}
    >
      <span>{p.label}</span>
      {p.value != null ? <span className="text-[12px] text-white/60">{p.value}</span> : null}
    </button>
  );
}

export function SwitchRow(p: { label: string; checked: boolean; disabled?: boolean; tip?: ReactNode; m: M; onChange(on: boolean): void; testId: string }) {
  return (
    <div className="flex items-center justify-between gap-2" style={{ paddingTop: p.m.opsRowPy, paddingBottom: p.m.opsRowPy, fontSize: p.m.opsLabelFont }}>
      <span className="flex min-w-0 items-center gap-1">
        <span>{p.label}</span>
        {p.tip}
      </span>
      <button
        type="button"
        role="switch"
        aria-checked={p.checked}
        aria-label={p.label}
        disabled={p.disabled}
        onClick={() => p.onChange(!p.checked)}
        className={`relative h-6 w-10 shrink-0 rounded-full transition-colors disabled:opacity-40 ${p.checked ? 'bg-[#0A84FF]' : 'bg-white/20'}`}
        data-testid={p.testId}
      >
        <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all ${p.checked ? 'left-[18px]' : 'left-0.5'}`} />
      </button>
    </div>
  );
}

export function SliderRow(p: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  text: string;
  m: M;
  onChange(v: number): void;
  testId: string;
}) {
  return (
    <label className="block" style={{ paddingTop: p.m.opsRowPy, paddingBottom: p.m.opsRowPy, fontSize: p.m.opsLabelFont }}>
      <span className="flex items-center justify-between">
        <span>{p.label}</span>
        <span className="text-[12px] text-white/60" data-testid={`${p.testId}-value`}>
          {p.text}
        </span>
      </span>
      <input
        type="range"
        className="mt-1 w-full accent-[#0A84FF]"
        min={p.min}
        max={p.max}
        step={p.step}
        value={p.value}
        aria-label={p.label}
        onChange={(e) => p.onChange(Number(e.target.value))}
        data-testid={p.testId}
      />
    </label>
  );
}

// The sheet's "分辨率" line and its choices.
import { useMemo, useState } from 'react';
import { choicesFromModes, buildResolutionModes, type ChoiceHost, type ResolutionChoice } from './resolutionChoices';
import type { DisplayMode } from './displayModel';
import { choiceActive, resolutionModeText, type SheetSettings } from './sheetText';
import type { SetModeRequest } from './displayControl';
import { TipButton } from '../../session/controls/tips';

export interface ResolutionChoicesProps {
  settings: SheetSettings;
  host: ChoiceHost | null;
  remoteModes: DisplayMode[];
  currentDisplayId: number | null;
  onOpen: () => void;
  onResolutionModeChange: (mode: string) => void;
  onSetDisplayMode: (req: SetModeRequest) => void;
}

export function ResolutionChoices(p: ResolutionChoicesProps) {
  const [open, setOpen] = useState(false);
  const [more, setMore] = useState(false);
  const [hidpi, setHidpi] = useState(false);
  const [preferOs, setPreferOs] = useState(false);
  const s = p.settings;
  const { remoteModes, host } = p;
  const choices = useMemo(
    () => (remoteModes.length ? choicesFromModes(remoteModes, host) : buildResolutionModes(host)),
    [remoteModes, host],
  );
  const locked = s.adaptive;

  const choose = (c: ResolutionChoice) => {
    if (locked) return;
    if (c.id === 'follow' || c.maxW == null || c.maxH == null) {
      p.onResolutionModeChange('follow');
      setOpen(false);
      return;
    }
    p.onSetDisplayMode({ width: c.maxW, height: c.maxH, preferOs: preferOs && c.osSettable, displayId: p.currentDisplayId });
    p.onResolutionModeChange(c.id);
    setOpen(false);
    setMore(false);
  };

  const line = (c: ResolutionChoice) => {
    const on = choiceActive(s, c);
    return (
      <button
        key={c.id}
        type="button"
        data-testid={`res-choice-${c.id}`}
        disabled={locked}
        aria-pressed={on}
        onClick={() => choose(c)}
        className={`flex w-full items-center justify-between gap-2 rounded-lg px-3 py-2 text-left disabled:opacity-40 ${on ? 'bg-blue-600/30 text-white' : 'bg-white/5 text-slate-200'}`}
      >
        <span className="min-w-0">
          <span className="block text-[13px]">{c.label}</span>
          {c.sub ? <span className="block text-[11px] text-slate-400">{c.sub}</span> : null}
        </span>
        {preferOs && c.osSettable ? <span className="shrink-0 rounded bg-white/10 px-1 text-[10px]">OS</span> : null}
      </button>
    );
  };
  const group = (g: ResolutionChoice['group']) => choices.filter((c) => c.group === g).map(line);

  return (
    <div>
      <button
        type="button"
        data-testid="res-line"
        className="flex w-full items-center justify-between py-2 text-[13px]"
        onClick={() => {
          if (!open) p.onOpen();
          setOpen((o) => !o);
        }}
      >
        <span className="text-slate-400">分辨率</span>
        <span className="text-slate-100">
          {resolutionModeText(s, choices, p.host)} {open ? '▴' : '▾'}
        </span>
      </button>
      {open ? (
        <div className="space-y-1.5 pb-2" data-testid="res-choices">
          <div className="flex items-center justify-between py-1 text-[13px]">
            <span className="flex items-center gap-1">
              改系统分辨率
              <span className="text-slate-400">
                <TipButton tipId="display-os-res" />
              </span>
            </span>
            <button
              type="button"
              role="switch"
              aria-checked={preferOs}
              aria-label="改系统分辨率"
              disabled={locked}
              onClick={() => setPreferOs((v) => !v)}
              className={`relative h-6 w-11 shrink-0 rounded-full transition-colors disabled:opacity-40 ${preferOs ? 'bg-blue-600' : 'bg-slate-600'}`}
            >
              <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white transition-all ${preferOs ? 'left-[22px]' : 'left-0.5'}`} />
            </button>
          </div>
          {group('host')}
          {group('primary')}
          <button type="button" className="w-full py-1 text-left text-[12px] text-slate-400" onClick={() => setMore((m) => !m)}>
            更多 {more ? '▴' : '▾'}
          </button>
          {more ? (
            <div className="space-y-1.5">
              {group('other')}
              <button type="button" className="w-full py-1 text-left text-[12px] text-slate-400" onClick={() => setHidpi((h) => !h)}>
                HiDPI {hidpi ? '▴' : '▾'}
              </button>
              {hidpi ? group('hidpi') : null}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

// The display controls of the floating tool menu: the preference and one button per display.
import type { DisplayPref, RemoteDisplay } from './displayModel';

export interface DisplayMenuControlsProps {
  displays: RemoteDisplay[];
  currentId: number | null;
  pref: DisplayPref;
  ready: boolean;
  pipActive: boolean;
  pipDisplayId: number | null;
  onSetDisplayPref: (pref: DisplayPref) => void;
  onDisplaySelect: (id: number, name: string) => void;
  onPipStop: () => void;
}

const PREFS: [DisplayPref, string][] = [
  ['primary', '主屏'],
  ['secondary', '副屏'],
  ['both', '双屏'],
];

const chip = (on: boolean) =>
  `rounded-lg px-2.5 py-1 text-[12px] disabled:opacity-40 ${on ? 'bg-blue-600 text-white' : 'bg-white/10 text-slate-200'}`;

export function DisplayMenuControls(p: DisplayMenuControlsProps) {
  const few = p.displays.length < 2;
  return (
    <div className="space-y-2" data-testid="display-menu">
      <div className="flex gap-1.5" role="radiogroup" aria-label="显示模式">
        {PREFS.map(([pref, text]) => (
          <button
            key={pref}
            type="button"
            role="radio"
            aria-checked={p.pref === pref}
            className={chip(p.pref === pref)}
            disabled={pref !== 'primary' && few}
            onClick={() => p.onSetDisplayPref(pref)}
          >
            {text}
          </button>
        ))}
      </div>
      {p.displays.length ? (
        <div className="flex flex-wrap gap-1.5">
          {p.displays.map((d, i) => {
            const text = d.primary ? '主屏' : `屏 ${i + 1}`;
            const current = d.id === p.currentId;
            const pipOn = p.pipActive && p.pipDisplayId === d.id;
            return (
              <span key={d.id} className="flex items-center gap-1">
                <button
                  type="button"
                  data-testid={`display-menu-select-${d.id}`}
                  className={chip(current)}
                  disabled={current || !p.ready}
                  onClick={() => p.onDisplaySelect(d.id, text)}
                >
                  {text}
                </button>
                {!d.primary ? (
                  <button
                    type="button"
                    className={chip(pipOn)}
                    aria-pressed={pipOn}
                    disabled={p.pref === 'primary' || !p.ready}
                    onClick={() => {
                      if (pipOn) p.onPipStop();
                      else if (p.pref === 'secondary') p.onSetDisplayPref('both');
                    }}
                  >
                    PiP
                  </button>
                ) : null}
              </span>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}

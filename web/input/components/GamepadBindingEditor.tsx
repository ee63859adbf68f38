// The settings page's section for the on-screen gamepad's keys: presets, one row per button,
// capture of a key code from a physical keyboard, restoring the defaults.
import { useEffect, useRef, useState } from 'react';
import { removeKey } from '../../shared/lib/storage';
import {
  applyGamepadPreset,
  BINDINGS_KEY,
  type Bindings,
  DEFAULT_BINDINGS,
  gamepadPresets,
  loadGamepadBindings,
  type PadButton,
  type PresetId,
  saveGamepadBindings,
} from '../gamepad/bindings';

export const EDITOR_MESSAGE_MS = 1_800;

const HELP =
  '按键值必须是 W3C KeyboardEvent.code（例如 KeyW、Space、ShiftLeft、Escape）。 点击编辑后用物理键盘按一下即可捕获。摇杆方向固定映射到 KeyW/KeyA/KeyS/KeyD。';

const ROWS: Array<[PadButton, string]> = [
  ['A', 'A（面键下）'],
  ['B', 'B（面键右）'],
  ['X', 'X（面键左）'],
  ['Y', 'Y（面键上）'],
  ['L1', 'L1（左肩）'],
  ['R1', 'R1（右肩）'],
  ['L2', 'L2（左扳机）'],
  ['R2', 'R2（右扳机）'],
  ['Start', 'Start'],
  ['Select', 'Select'],
];

export function GamepadBindingEditor({ confirm = (t: string) => window.confirm(t) }: { confirm?: (text: string) => boolean }) {
  const [bindings, setBindings] = useState<Bindings>(() => loadGamepadBindings());
  const [loaded, setLoaded] = useState<PresetId | 'custom'>('custom');
  const [capturing, setCapturing] = useState<PadButton | null>(null);
  const [msg, setMsg] = useState<string | null>(null);
  const msgTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (msgTimer.current && clearTimeout(msgTimer.current)), []);

  const say = (text: string) => {
    setMsg(text);
    if (msgTimer.current) clearTimeout(msgTimer.current);
    msgTimer.current = setTimeout(() => setMsg(null), EDITOR_MESSAGE_MS);
  };
  const presets = gamepadPresets();
  const current = presets.find((p) => p.id === loaded);

  return (
    <section className="velk-l-card p-4 text-[13px]" data-testid="gamepad-editor">
      <div className="flex items-center justify-between">
        <h3 className="text-[15px] font-semibold">虚拟手柄按键</h3>
        <button
          type="button"
          className="text-[#0A84FF]"
          onClick={() => {
            if (!confirm('恢复手柄默认绑定？')) return;
            removeKey(BINDINGS_KEY);
            setBindings({ ...DEFAULT_BINDINGS });
            setLoaded('custom');
            say('已恢复默认');
          }}
          data-testid="gamepad-reset"
        >
          恢复默认
        </button>
      </div>
      <p className="velk-l-row-meta mt-1">{HELP}</p>
      <div className="mt-3 flex flex-wrap gap-2">
        {presets.map((p) => (
          <button
            key={p.id}
            type="button"
            className={`rounded-md px-2 py-1 ${loaded === p.id ? 'bg-[#0A84FF] text-white' : 'bg-[var(--velk-light-hairline)]'}`}
            onClick={() => {
              const r = applyGamepadPreset(p.id);
              setBindings(r.bindings);
              setLoaded(p.id);
              say(`已加载预设「${p.id}」`);
            }}
            data-testid={`gamepad-editor-preset-${p.id}`}
          >
            {p.name}
          </button>
        ))}
        <button type="button" disabled className={`rounded-md px-2 py-1 ${loaded === 'custom' ? 'bg-[#0A84FF] text-white' : 'bg-[var(--velk-light-hairline)]'}`}>
          自定义
        </button>
      </div>
      {current ? <p className="velk-l-row-meta mt-1">{current.description}</p> : null}
      <ul className="mt-3 divide-y divide-[var(--velk-light-hairline)]">
        {ROWS.map(([b, label]) => (
          <li key={b} className="flex items-center justify-between py-2">
            <span>{label}</span>
            {capturing === b ? (
              <input
                autoFocus
                readOnly
                placeholder="按下任意键…"
                className="w-32 rounded bg-[var(--velk-light-hairline)] px-2 py-1 text-right"
                onBlur={() => setCapturing(null)}
                onKeyDown={(e) => {
                  e.preventDefault();
                  if (!e.code) return;
                  const next = { ...bindings, [b]: e.code };
                  saveGamepadBindings(next);
                  setBindings(next);
                  setCapturing(null);
                  say(`${b} → ${e.code} 已保存`);
                }}
                data-testid={`gamepad-capture-${b}`}
              />
            ) : (
              <button type="button" className="font-mono text-[#0A84FF]" onClick={() => setCapturing(b)} data-testid={`gamepad-code-${b}`}>
                {bindings[b] || '—'}
              </button>
            )}
          </li>
        ))}
      </ul>
      {msg ? (
        <p className="mt-2 text-emerald-600" data-testid="gamepad-editor-msg">
          {msg}
        </p>
      ) : null}
    </section>
  );
}

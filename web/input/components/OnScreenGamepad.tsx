// The gamepad drawn over the picture: two sticks, the face and shoulder buttons, the presets. Its
// place on the screen is the caller's.
import { useEffect, useRef, useState } from 'react';
import { readText, writeText } from '../../shared/lib/storage';
import {
  type Bindings,
  bindingSummary,
  GAMEPAD_TIP_KEY,
  gamepadPresets,
  type JoystickScheme,
  type PadButton,
  type PresetId,
} from '../gamepad/bindings';
import { knobFor, OnScreenSticks, STICK_BASE_PX, STICK_KNOB_PX } from '../gamepad/onScreenSticks';

export interface OnScreenGamepadProps {
  onKeyDown(name: string): void;
  onKeyUp(name: string): void;
  onMouseRel?(dx: number, dy: number): void;
  enabled: boolean;
  bindings: Bindings;
  joystickScheme?: JoystickScheme;
  presetId?: PresetId | 'custom';
  onSelectPreset(id: PresetId): void;
  onClose?(): void;
}

type Side = 'left' | 'right';

function Stick({ label, side, sticks, onMove }: { label: string; side: Side; sticks: OnScreenSticks; onMove(): void }) {
  const touchId = useRef<number | null>(null);
  const centre = useRef({ x: 0, y: 0 });
  const [knob, setKnob] = useState({ x: 0, y: 0 });
  const set = (dx: number, dy: number) => {
    const k = knobFor(dx, dy);
    setKnob({ x: k.x, y: k.y });
    sticks[side] = { x: k.vx, y: k.vy };
    onMove();
  };
  const find = (l: React.TouchList) => {
    for (let i = 0; i < l.length; i++) if (l[i].identifier === touchId.current) return l[i];
    return null;
  };
  const end = (e: React.TouchEvent) => {
    if (touchId.current == null || !find(e.changedTouches)) return;
    touchId.current = null;
    set(0, 0);
  };
  return (
    <div
      className="relative flex items-center justify-center rounded-full border border-white/20 bg-white/10"
      style={{ width: STICK_BASE_PX, height: STICK_BASE_PX, touchAction: 'none' }}
      onTouchStart={(e) => {
        if (touchId.current != null) return;
        const t = e.changedTouches[0];
        const r = e.currentTarget.getBoundingClientRect();
        touchId.current = t.identifier;
        centre.current = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        set(t.clientX - centre.current.x, t.clientY - centre.current.y);
      }}
      onTouchMove={(e) => {
        const t = find(e.changedTouches);
        if (t) set(t.clientX - centre.current.x, t.clientY - centre.current.y);
      }}
      onTouchEnd={end}
      onTouchCancel={end}
      data-testid={`pad-stick-${side}`}
    >
      <span className="pointer-events-none absolute -top-5 text-[11px] text-white/60">{label}</span>
      <div
        className="rounded-full bg-white/70"
        style={{ width: STICK_KNOB_PX, height: STICK_KNOB_PX, transform: `translate(${knob.x}px, ${knob.y}px)` }}
      />
    </div>
  );
}

export function OnScreenGamepad(p: OnScreenGamepadProps) {
  const scheme = p.joystickScheme ?? 'wasd';
  const presetId = p.presetId ?? 'fps';
  const latest = useRef(p);
  latest.current = p;
  const schemeRef = useRef(scheme);
  schemeRef.current = scheme;
  const [sticks] = useState(
    () =>
      new OnScreenSticks(
        {
          onKeyDown: (n) => latest.current.onKeyDown(n),
          onKeyUp: (n) => latest.current.onKeyUp(n),
          onMouseRel: (dx, dy) => latest.current.onMouseRel?.(dx, dy),
        },
        () => schemeRef.current,
      ),
  );
  const frame = useRef<number | null>(null);
  const [tip, setTip] = useState(() => readText(GAMEPAD_TIP_KEY) !== '1');

  const stopLoop = () => {
    if (frame.current != null) cancelAnimationFrame(frame.current);
    frame.current = null;
  };
  const loop = () => {
    sticks.step(performance.now());
    if (sticks.active()) frame.current = requestAnimationFrame(loop);
    else {
      frame.current = null;
      sticks.releaseAll();
    }
  };
  const onStickMove = () => {
    if (frame.current == null && sticks.active()) {
      sticks.step(performance.now());
      frame.current = requestAnimationFrame(loop);
    }
  };

  // A new scheme, closing, or the link going away: stop, release every held direction, centre both sticks.
  useEffect(
    () => () => {
      stopLoop();
      sticks.releaseAll();
    },
    [scheme, sticks, p.enabled],
  );

  // Buttons still held when the gamepad closes or the link goes away are released.
  const heldButtons = useRef(new Map<PadButton, string>());
  const press = (b: PadButton) => {
    if (heldButtons.current.has(b)) return;
    const code = p.bindings[b];
    heldButtons.current.set(b, code);
    p.onKeyDown(code);
  };
  const release = (b: PadButton) => {
    const code = heldButtons.current.get(b);
    if (code === undefined) return;
    heldButtons.current.delete(b);
    latest.current.onKeyUp(code);
  };
  useEffect(
    () => () => {
      const held = [...heldButtons.current.values()];
      heldButtons.current.clear();
      for (const code of held) latest.current.onKeyUp(code);
    },
    [p.enabled],
  );

  if (!p.enabled) return null;
  const presets = gamepadPresets();
  const current = presets.find((x) => x.id === presetId);
  const button = (b: PadButton, round = false) => (
    <button
      key={b}
      type="button"
      className={`select-none border border-white/25 bg-black/50 text-[12px] text-white ${round ? 'h-12 w-12 rounded-full' : 'h-8 rounded-lg px-3'}`}
      style={{ touchAction: 'none' }}
      onPointerDown={(e) => {
        e.preventDefault();
        press(b);
      }}
      onPointerUp={() => release(b)}
      onPointerCancel={() => release(b)}
      onPointerLeave={() => release(b)}
      onContextMenu={(e) => e.preventDefault()}
      data-testid={`pad-btn-${b}`}
    >
      {b}
    </button>
  );

  return (
    <div className="flex flex-col gap-2 p-3 text-white" data-testid="onscreen-gamepad">
      <div className="flex items-end justify-between">
        <Stick label={scheme === 'arrows' ? '方向' : 'WASD'} side="left" sticks={sticks} onMove={onStickMove} />
        <div className="flex flex-col items-center gap-2">
          <div className="flex gap-2">
            {button('L2')}
            {button('R2')}
          </div>
          <div className="flex gap-2">
            {button('L1')}
            {button('R1')}
          </div>
          <div className="grid grid-cols-3 gap-1">
            <span />
            {button('Y', true)}
            <span />
            {button('X', true)}
            <span />
            {button('B', true)}
            <span />
            {button('A', true)}
            <span />
          </div>
          <div className="flex gap-2">
            {button('Select')}
            {button('Start')}
          </div>
        </div>
        {p.onMouseRel ? <Stick label="视角" side="right" sticks={sticks} onMove={onStickMove} /> : null}
      </div>
      <div className="flex flex-wrap items-center gap-2 text-[12px]">
        <span className="text-white/60">预设</span>
        {presets.map((x) => (
          <button
            key={x.id}
            type="button"
            title={x.description}
            onClick={() => p.onSelectPreset(x.id)}
            className={`rounded-md px-2 py-1 ${x.id === presetId ? 'bg-[#0A84FF]' : 'bg-white/10'}`}
            data-testid={`pad-preset-${x.id}`}
          >
            {x.shortName}
          </button>
        ))}
        {p.onClose ? (
          <button type="button" onClick={p.onClose} className="ml-auto rounded-md bg-white/10 px-2 py-1">
            关闭
          </button>
        ) : null}
      </div>
      <div className="text-[11px] text-white/60">
        {current ? `${current.description} · ${bindingSummary(p.bindings)}` : bindingSummary(p.bindings)}
      </div>
      {tip ? (
        <div className="rounded-lg bg-black/70 p-3 text-[12px]" data-testid="pad-tip">
          <div className="font-semibold">游戏手柄</div>
          <div className="mt-1 text-white/80">左摇杆移动 · 右摇杆视角 · 面键发到电脑键盘。上方可切换 FPS / 动作 / MOBA 预设。</div>
          <button
            type="button"
            className="mt-2 text-[#0A84FF]"
            onClick={() => {
              writeText(GAMEPAD_TIP_KEY, '1');
              setTip(false);
            }}
          >
            知道了
          </button>
        </div>
      ) : null}
    </div>
  );
}

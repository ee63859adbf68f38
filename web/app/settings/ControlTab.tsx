import { useState, type ReactNode } from 'react';
import { writeText } from '../../shared/lib/storage';
import { gestureGuide } from '../../input/gestureGuide';
import { MINIMAL_INTENSITY_KEY, readMinimalIntensity, type TouchMode } from '../../shared/settings/settings';
import { Section, Segment } from './settingsUi';
import { readTouchSettings, touchRanges, writeTouchSettings, type TouchSettings } from '../../shared/settings/touch';

function Slider({
  label,
  note,
  value,
  min,
  max,
  step,
  shown,
  onChange,
  testId,
}: {
  label: string;
  note?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: ReactNode;
  onChange(v: number): void;
  testId?: string;
}) {
  return (
    <label className="block">
      <span className="flex items-baseline justify-between">
        <span className="velk-l-row-title">{label}</span>
        <span className="velk-l-row-meta tabular-nums">{shown}</span>
      </span>
      <input
        type="range"
        className="mt-1 w-full accent-[#171717]"
        data-testid={testId}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      {note && <span className="velk-l-row-meta block">{note}</span>}
    </label>
  );
}

// Slider values: whole steps, so that 0.1 steps do not drift into 1.7000000000000002.
const stepped = (v: number, step: number) => Math.round(v / step) * step;
const oneDecimal = (v: number) => Math.round(v * 10) / 10;

export function ControlTab() {
  const [touch, setTouch] = useState<TouchSettings>(readTouchSettings);
  const [minimal, setMinimal] = useState(readMinimalIntensity);
  const [guide, setGuide] = useState<TouchMode>('pointer');
  const write = (patch: Partial<TouchSettings>) => setTouch(writeTouchSettings(patch));
  const r = touchRanges;

  const modeButton = (mode: TouchMode, title: string, note: string, on: string) => (
    <button
      type="button"
      data-testid={`touch-mode-${mode}`}
      className={`flex-1 rounded-2xl border p-3 text-left ${touch.touchMode === mode ? on : 'border-[var(--velk-light-border)]'}`}
      onClick={() => write({ touchMode: mode })}
    >
      <span className="velk-l-row-title block">{title}</span>
      <span className="velk-l-row-meta block">{note}</span>
    </button>
  );

  return (
    <div className="space-y-3">
      <Section title="默认控制方式">
        <div className="flex gap-2">
          {modeButton('pointer', '触摸板', '默认 · 生产力', 'border-amber-400 bg-amber-50')}
          {modeButton('direct', '屏幕触控', '点哪控哪', 'border-green-500 bg-green-50')}
        </div>
        <p className="velk-l-row-meta">新会话默认使用此方式。游戏或精确点按可在会话内随时切换。</p>
      </Section>
      <Section title="灵敏度与阈值">
        <Slider
          label="指针灵敏度"
          testId="touch-pointer-sensitivity"
          value={touch.pointerSensitivity}
          min={r.pointerSensitivity.min}
          max={r.pointerSensitivity.max}
          step={0.1}
          shown={`${touch.pointerSensitivity.toFixed(1)}x`}
          onChange={(v) => write({ pointerSensitivity: oneDecimal(v) })}
        />
        <Slider
          label="双击窗口"
          note="打开文件/文件夹依赖连点两下；窗口过短易点成两次单击"
          value={touch.doubleClickMs}
          min={r.doubleClickMs.min}
          max={r.doubleClickMs.max}
          step={10}
          shown={`${touch.doubleClickMs}ms`}
          onChange={(v) => write({ doubleClickMs: stepped(v, 10) })}
        />
        <Slider
          label="长按右键"
          note="进度环期间移动手指可取消"
          value={touch.longPressMs}
          min={r.longPressMs.min}
          max={r.longPressMs.max}
          step={20}
          shown={`${touch.longPressMs}ms`}
          onChange={(v) => write({ longPressMs: stepped(v, 20) })}
        />
        <Slider
          label="滚轮灵敏度"
          value={touch.wheelSensitivity}
          min={r.wheelSensitivity.min}
          max={r.wheelSensitivity.max}
          step={0.1}
          shown={touch.wheelSensitivity.toFixed(1)}
          onChange={(v) => write({ wheelSensitivity: oneDecimal(v) })}
        />
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={touch.smartMouse} onChange={(e) => write({ smartMouse: e.target.checked })} />
          <span className="velk-l-row-title">智能指针（触摸板）</span>
        </label>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={touch.doubleTapLock} onChange={(e) => write({ doubleTapLock: e.target.checked })} />
          <span className="velk-l-row-title">三指轻点切换拖拽锁</span>
        </label>
        <Slider
          label="极简强度"
          testId="touch-minimal"
          value={minimal}
          min={0}
          max={2}
          step={1}
          shown={`${minimal}（0 正常 / 2 极致）`}
          onChange={(v) => {
            writeText(MINIMAL_INTENSITY_KEY, String(v));
            setMinimal(v);
          }}
        />
      </Section>
      <Section title="手势说明">
        <Segment<TouchMode>
          items={[
            ['pointer', '触摸板'],
            ['direct', '触控'],
          ]}
          value={guide}
          onChange={setGuide}
        />
        <dl className="space-y-1.5 text-[13px]" data-testid="gesture-guide">
          {gestureGuide[guide].map(({ gesture, action }) => (
            <div key={gesture} className="flex gap-3">
              <dt className="w-28 shrink-0 font-medium">{gesture}</dt>
              <dd className="text-[var(--velk-light-secondary)]">{action}</dd>
            </div>
          ))}
        </dl>
        <ul className="velk-l-row-meta list-disc space-y-1 pl-5">
          {gestureGuide.tips.map((tip) => (
            <li key={tip}>{tip}</li>
          ))}
        </ul>
      </Section>
    </div>
  );
}

// The bottom sheet "显示": picture summary, frame rate, quality, data estimate, displays and
// resolution.
import { useEffect, useRef, useState } from 'react';
import { readAllowHighFps, defaultPreset, settingKeys } from '../../shared/settings/settings';
import { writeText } from '../../shared/lib/storage';
import { streamHudText } from '../streamHud';
import type { SetModeRequest } from './displayControl';
import { shownDisplay, type DisplayMode, type RemoteDisplay } from './displayModel';
import { estimateMbPerMinute, frameRateChoices } from './resolutionChoices';
import { ResolutionChoices } from './ResolutionChoices';
import { qualityButtons, sheetDisplayDetail, sheetDisplayTitle, sheetHost, type SheetSettings } from './sheetText';
import { zOf } from '../../session/layers';

export interface DisplaySheetProps {
  settings: SheetSettings;
  onFrameRateChange: (fps: number) => void;
  onQualityChange: (quality: string) => void;
  onResolutionModeChange: (mode: string) => void;
  onClose: () => void;
  remoteDisplays: RemoteDisplay[];
  remoteCurrentDisplayId: number | null;
  onDisplaySelect: (id: number, name: string) => void;
  streamSize: { width: number; height: number } | null;
  measuredFps: number;
  /** "H264", "Jpeg" or "Unknown". */
  codecLabel: string;
  rttMs: number;
  remoteModes: DisplayMode[];
  onRequestDisplayModes: (displayId?: number | null) => void;
  onSetDisplayMode: (req: SetModeRequest) => void;
}

const DRAG_MAX = 140;
const DRAG_CLOSE = 72;

export function DisplaySheet(p: DisplaySheetProps) {
  const s = p.settings;
  const [highAllowed, setHighAllowed] = useState(readAllowHighFps);
  const [drag, setDrag] = useState(0);
  const dragFrom = useRef<number | null>(null);
  const shown = shownDisplay(p.remoteDisplays, p.remoteCurrentDisplayId);
  const host = sheetHost(p.remoteDisplays, p.remoteCurrentDisplayId, p.streamSize);
  const request = useRef(p.onRequestDisplayModes);
  request.current = p.onRequestDisplayModes;

  // on opening, and whenever the current display changes while open
  useEffect(() => {
    request.current(p.remoteCurrentDisplayId);
  }, [p.remoteCurrentDisplayId]);

  const hud = streamHudText({
    fps: p.measuredFps,
    width: p.streamSize?.width ?? 0,
    height: p.streamSize?.height ?? 0,
    codec: p.codecLabel === 'H264' ? 'H264' : p.codecLabel === 'Unknown' ? null : 'JPEG',
    rttMs: p.rttMs,
  });

  const unlockHigh = () => {
    setHighAllowed(true);
    writeText(settingKeys.allowHighFps, '1');
  };

  const endDrag = () => {
    if (dragFrom.current == null) return;
    dragFrom.current = null;
    if (drag > DRAG_CLOSE) p.onClose();
    setDrag(0);
  };

  return (
    <div className="fixed inset-0 flex flex-col justify-end" style={{ zIndex: zOf('sheet') }} data-testid="display-sheet">
      <div className="absolute inset-0 bg-black/50" data-testid="display-sheet-backdrop" onClick={p.onClose} />
      <section
        className="velk-session-chrome relative flex max-h-[42.857vh] flex-col overflow-y-auto rounded-t-2xl px-4 text-slate-100"
        style={{ paddingBottom: 'calc(12px + var(--velk-sab))', transform: drag ? `translateY(${drag}px)` : undefined }}
        role="dialog"
        aria-label="显示"
      >
        <div
          className="flex touch-none justify-center py-2"
          data-testid="display-sheet-handle"
          onPointerDown={(e) => {
            dragFrom.current = e.clientY;
            (e.target as Element).setPointerCapture?.(e.pointerId);
          }}
          onPointerMove={(e) => {
            if (dragFrom.current != null) setDrag(Math.min(DRAG_MAX, Math.max(0, e.clientY - dragFrom.current)));
          }}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
        >
          <span className="h-1 w-10 rounded-full bg-white/25" />
        </div>
        <header className="flex items-center gap-2 pb-2">
          <button type="button" className="velk-btn-ghost text-xl" aria-label="返回" onClick={p.onClose}>
            ‹
          </button>
          <h2 className="text-[15px] font-semibold">显示</h2>
        </header>

        <div className="pb-2">
          <div className="text-[13px]" data-testid="display-sheet-hud">
            {hud}
          </div>
          <div className="text-[11px] text-slate-400">{defaultPreset.hint}</div>
        </div>

        <div className="flex flex-wrap items-center gap-1.5 py-2">
          {frameRateChoices({ measured: p.measuredFps, highAllowed }).map((f) => (
            <button
              key={f}
              type="button"
              data-testid={`fps-${f}`}
              aria-pressed={s.frameRate === f}
              className={`rounded-lg px-3 py-1.5 text-[13px] ${s.frameRate === f ? 'bg-blue-600 text-white' : 'bg-white/10'}`}
              onClick={() => p.onFrameRateChange(f)}
            >
              {f}帧
            </button>
          ))}
          {!highAllowed ? (
            <button type="button" className="text-[12px] text-blue-400" onClick={unlockHigh}>
              高级 · 解锁 90 / 144 帧
            </button>
          ) : null}
        </div>

        <div className="grid grid-cols-4 gap-1.5 py-2">
          {qualityButtons(s).map((q) => (
            <button
              key={q.id}
              type="button"
              data-testid={`quality-${q.id}`}
              aria-pressed={q.active}
              className={`rounded-lg px-1 py-1.5 ${q.active ? 'bg-blue-600 text-white' : 'bg-white/10'}`}
              onClick={() => p.onQualityChange(q.id)}
            >
              <span className="block truncate text-[13px]">{q.text}</span>
              <span className="block text-[10px] opacity-70">{q.small}</span>
            </button>
          ))}
        </div>
        <div className="pb-2 text-[12px] text-slate-400" data-testid="display-sheet-estimate">
          ≈{estimateMbPerMinute(s.quality, s.adaptive, s.frameRate)} MB/分
        </div>

        <div className="py-2">
          <div className="pb-1 text-[13px] text-slate-400">
            显示器{p.remoteDisplays.length > 1 ? ` ${p.remoteDisplays.length}` : ''}
          </div>
          {p.remoteDisplays.length ? (
            p.remoteDisplays.map((d, i) => {
              const title = sheetDisplayTitle(d, i);
              const current = shown?.id === d.id;
              return (
                <button
                  key={d.id}
                  type="button"
                  role="radio"
                  aria-checked={current}
                  data-testid={`sheet-display-${d.id}`}
                  className="flex w-full items-center gap-2 py-1.5 text-left"
                  onClick={() => {
                    p.onDisplaySelect(d.id, title);
                    // a display that becomes current is asked for by the effect above
                    if (d.id === p.remoteCurrentDisplayId) p.onRequestDisplayModes(d.id);
                  }}
                >
                  <span className={`h-3.5 w-3.5 shrink-0 rounded-full border ${current ? 'border-blue-400 bg-blue-500' : 'border-slate-500'}`} />
                  <span className="min-w-0 flex-1">
                    <span className="flex items-center gap-1 text-[13px]">
                      {title}
                      {d.primary ? <span className="rounded bg-white/10 px-1 text-[10px]">主屏</span> : null}
                      {current ? <span className="rounded bg-blue-600/40 px-1 text-[10px]">当前</span> : null}
                    </span>
                    <span className="block truncate text-[11px] text-slate-400">{sheetDisplayDetail(d)}</span>
                  </span>
                </button>
              );
            })
          ) : (
            <div className="text-[12px] text-slate-500">暂无</div>
          )}
        </div>

        <ResolutionChoices
          settings={s}
          host={host}
          remoteModes={p.remoteModes}
          currentDisplayId={p.remoteCurrentDisplayId}
          onOpen={() => p.onRequestDisplayModes(p.remoteCurrentDisplayId)}
          onResolutionModeChange={p.onResolutionModeChange}
          onSetDisplayMode={p.onSetDisplayMode}
        />
      </section>
    </div>
  );
}

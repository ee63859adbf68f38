// The bottom sheet "网络与画质": the link's figures, the path in use, the forced-relay switch
// and the relay test.
import { useEffect, useRef, useState } from 'react';
import { loadForceRelayPref, saveForceRelayPref } from '../shared/settings/relayPref';
import { iceStateLabel, jitterText, pathLabel, rttQualityLabel, rttText } from './networkPanelText';
import { probeTurnHealth, type TurnHealth } from './turnHealth';
import { zOf } from '../session/layers';

export interface NetworkPanelProps {
  open: boolean;
  onClose: () => void;
  rttMs: number;
  packetsLost: number;
  /** False while loss is not measured: its row shows "—". */
  lossMeasured?: boolean;
  jitter: number;
  iceState: string | null;
  linkType: string | null;
  forceRelay: boolean;
  /** Whether the link in use is relay-only (unknown: the footer compares with the stored setting). */
  relayInUse?: boolean | null;
  /** The line about the picture shown, when a picture size is known. */
  streamHud?: string | null;
  onForceRelayChange: (on: boolean) => void;
  /** The relay test (the real one unless a test stands in). */
  probe?: () => Promise<TurnHealth>;
}

function Row({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div className="flex items-center justify-between gap-3 py-2 text-[13px]">
      <span className="text-slate-400">{label}</span>
      <span className="text-right text-slate-100" data-testid={testId}>
        {value}
      </span>
    </div>
  );
}

export function NetworkPanel(props: NetworkPanelProps) {
  const { open, onClose, forceRelay } = props;
  const probe = props.probe ?? probeTurnHealth;
  const [relayOn, setRelayOn] = useState(forceRelay);
  const [running, setRunning] = useState(0);
  const testing = running > 0;
  const [result, setResult] = useState<TurnHealth | null>(null);
  const mounted = useRef(true);

  const runTest = () => {
    setRunning((n) => n + 1);
    void probe().then((r) => {
      if (!mounted.current) return;
      setResult(r);
      setRunning((n) => n - 1);
    });
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!open) return;
    setRelayOn(forceRelay);
    runTest();
    // Only opening and a changed property start the test; runTest is new every render.
  }, [open, forceRelay]);

  if (!open) return null;

  const flip = () => {
    const next = !relayOn;
    setRelayOn(next);
    saveForceRelayPref(next);
    props.onForceRelayChange(next);
  };

  return (
    <div className="fixed inset-0 flex flex-col justify-end" style={{ zIndex: zOf('sheet') }} data-testid="network-panel">
      <div className="absolute inset-0 bg-black/50" data-testid="network-panel-backdrop" onClick={onClose} />
      <section
        className="velk-session-chrome relative flex max-h-[42.857vh] shadow-sheet flex-col overflow-y-auto rounded-t-2xl px-4 pt-2 text-slate-100"
        style={{ paddingBottom: 'calc(12px + var(--velk-sab))' }}
        role="dialog"
        aria-label="网络与画质"
      >
        <header className="flex items-center gap-2 py-2">
          <button type="button" className="velk-btn-ghost text-xl" aria-label="返回" onClick={onClose}>
            ‹
          </button>
          <h2 className="text-[15px] font-semibold">网络与画质</h2>
        </header>
        <div className="divide-y divide-white/5">
          {props.streamHud ? <Row label="当前画面" value={props.streamHud} testId="net-hud" /> : null}
          <Row label="综合质量" value={rttQualityLabel(props.rttMs)} testId="net-quality" />
          <Row label="往返延迟" value={rttText(props.rttMs)} testId="net-rtt" />
          <Row label="画面抖动" value={jitterText(props.jitter)} testId="net-jitter" />
          <Row label="丢包（近窗）" value={props.lossMeasured === false ? '—' : String(props.packetsLost)} testId="net-loss" />
          <Row label="连接状态" value={iceStateLabel(props.iceState)} testId="net-ice" />
          <Row label="链路方式" value={pathLabel(props.linkType)} testId="net-path" />
          <div className="flex items-center justify-between gap-3 py-2">
            <div>
              <div className="text-[13px]">安全中转</div>
              <div className="text-[11px] text-slate-400">跨运营商卡顿时开启；需断开后重新连接生效</div>
            </div>
            <button
              type="button"
              role="switch"
              aria-checked={relayOn}
              aria-label="安全中转"
              data-testid="net-relay-switch"
              onClick={flip}
              className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${relayOn ? 'bg-blue-600' : 'bg-slate-600'}`}
            >
              <span
                className={`absolute top-0.5 h-5 w-5 rounded-full bg-white transition-all ${relayOn ? 'left-[22px]' : 'left-0.5'}`}
              />
            </button>
          </div>
          <div className="flex items-start justify-between gap-3 py-2 text-[13px]">
            <div className="min-w-0">
              <div className="text-slate-400">中转检测</div>
              {testing ? (
                <div data-testid="net-relay-summary">检测中…</div>
              ) : result ? (
                <>
                  <div data-testid="net-relay-summary" className={result.ok ? 'text-green-400' : 'text-amber-400'}>
                    {result.summary}
                  </div>
                  <div data-testid="net-relay-detail" className="break-words text-[11px] text-slate-400">
                    {result.detail}
                  </div>
                </>
              ) : null}
            </div>
            <button type="button" className="velk-btn-secondary shrink-0" disabled={testing} onClick={runTest}>
              重测
            </button>
          </div>
        </div>
        {(typeof props.relayInUse === 'boolean' ? props.relayInUse : loadForceRelayPref()) !== relayOn ? (
          <p className="pt-2 text-[11px] text-amber-400" data-testid="net-relay-footer">
            中转需重连后生效
          </p>
        ) : null}
      </section>
    </div>
  );
}

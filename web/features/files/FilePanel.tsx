import { useEffect, useMemo, useRef, useState } from 'react';
import { hourMinute } from '../shared/localTime';
import { isMobileUserAgent } from '../../shared/platform/plugins';
import { clearTransferHistory, readTransferHistory, type TransferHistoryEntry } from './fileLog';
import type { FileReceiveRow } from './fileReceiver';
import type { FileTransferProgress } from './fileSender';
import { shownName } from './fileNames';
import { formatBytes } from './format';
import {
  closedBanner,
  historyArrow,
  historyMark,
  historyNeedsReading,
  isActiveTx,
  panelTotals,
  ReceiveSpeeds,
  rxPercent,
  rxSpeedText,
  rxStateText,
  summaryLine,
  txPercent,
  txSpeedText,
  txStateText,
} from './panelModel';
import { zOf } from '../../session/layers';

export interface FilePanelProps {
  fileRows: FileTransferProgress[];
  fileRxRows: FileReceiveRow[];
  /** Row keys (`key` of the rows). */
  onCancel(key: string): void;
  onClear(key: string, received: boolean): void;
  onRetry(key: string): void;
  /** A received file whose move into the inbox failed: try the move again (by transfer id). */
  onRetryMove?: (id: string) => void;
  onCopyPath(path: string): void;
  onViewHint(path: string): void;
  onBatchSend?: () => void;
  onSendFolder?: () => void;
  open: boolean;
  onClose(): void;
  onOpen(): void;
}

const btn = 'rounded-md bg-white/10 px-2 py-0.5 text-[12px] text-white/90';

function Bar({ pct, tone }: { pct: number; tone: 'red' | 'green' | 'blue' }) {
  const colour = tone === 'red' ? 'bg-red-500' : tone === 'green' ? 'bg-emerald-500' : 'bg-blue-500';
  return (
    <div className="mt-1 h-1 overflow-hidden rounded bg-white/10">
      <div className={`h-full ${colour}`} style={{ width: `${Math.min(100, pct)}%` }} />
    </div>
  );
}

function TxRow({ r, p }: { r: FileTransferProgress; p: FilePanelProps }) {
  const active = isActiveTx(r);
  const speed = txSpeedText(r);
  return (
    <li className="py-1.5" data-testid="file-tx-row">
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-[13px]">{shownName(r.name)}</span>
        {active ? (
          <button type="button" className={btn} onClick={() => p.onCancel(r.key)}>
            取消
          </button>
        ) : (
          <>
            {(r.status === 'error' || r.status === 'cancelled') && (
              <button type="button" className={btn} onClick={() => p.onRetry(r.key)}>
                重试
              </button>
            )}
            <button type="button" className={btn} onClick={() => p.onClear(r.key, false)}>
              清除
            </button>
          </>
        )}
      </div>
      <div className="text-[11px] text-white/60">
        {formatBytes(r.size)} · <span data-testid="file-tx-state">{txStateText(r)}</span>
        {speed && ` · ${speed}`}
      </div>
      <Bar pct={txPercent(r)} tone={r.status === 'error' ? 'red' : r.status === 'sent' ? 'green' : 'blue'} />
      {r.error && <div className="mt-0.5 text-[11px] text-red-300">{shownName(r.error)}</div>}
    </li>
  );
}

function RxRow({ r, speed, p }: { r: FileReceiveRow; speed?: number; p: FilePanelProps }) {
  const s = rxSpeedText(r, speed);
  return (
    <li className="py-1.5" data-testid="file-rx-row">
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-[13px]">{shownName(r.name)}</span>
        {r.status === 'error' && !r.moveFailed && (
          <span className="text-[11px] text-amber-300" title="接收失败需对端重新发送">
            需重发
          </span>
        )}
        {r.status === 'error' && r.moveFailed && p.onRetryMove && (
          <button type="button" className={btn} title="文件已完整接收，重新保存到收件箱" onClick={() => p.onRetryMove!(r.id)}>
            重试
          </button>
        )}
        {(r.status === 'done' || r.status === 'error') && (
          <button type="button" className={btn} onClick={() => p.onClear(r.key, true)}>
            清除
          </button>
        )}
      </div>
      <div className="text-[11px] text-white/60">
        {formatBytes(r.size)} · <span data-testid="file-rx-state">{rxStateText(r)}</span>
        {s && ` · ${s}`}
      </div>
      <Bar pct={r.status === 'done' ? 100 : rxPercent(r)} tone={r.status === 'error' ? 'red' : r.status === 'done' ? 'green' : 'blue'} />
      {r.status === 'error' && r.error && <div className="mt-0.5 text-[11px] text-red-300">{shownName(r.error)}</div>}
      {r.savedPath && (
        <div className="mt-0.5 flex items-center gap-2 text-[11px] text-white/60">
          <span className="min-w-0 flex-1 truncate">{shownName(r.savedPath)}</span>
          <button type="button" className={btn} onClick={() => p.onCopyPath(r.savedPath!)}>
            复制路径
          </button>
          <button type="button" className={btn} onClick={() => p.onViewHint(r.savedPath!)}>
            查看
          </button>
        </div>
      )}
    </li>
  );
}

function HistoryBlock({ history, onClear }: { history: TransferHistoryEntry[]; onClear(): void }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <div className="mt-2 border-t border-white/10 pt-2">
      <div className="flex items-center gap-2 text-[12px] text-white/70">
        <button type="button" onClick={() => setExpanded((v) => !v)}>
          历史 {expanded ? '▾' : '▸'} ({history.length})
        </button>
        {history.length > 0 && (
          <button type="button" className={btn} onClick={onClear}>
            清除
          </button>
        )}
      </div>
      {expanded && (
        <ul className="mt-1 space-y-0.5 text-[11px] text-white/70">
          {[...history].reverse().map((e, i) => (
            <li key={`${e.id}-${e.timestamp}-${i}`} className="flex gap-2">
              <span>{historyArrow(e)}</span>
              <span className="min-w-0 flex-1 truncate">{shownName(e.name)}</span>
              <span>{formatBytes(e.size)}</span>
              <span>{hourMinute(e.timestamp)}</span>
              <span>{historyMark(e.status)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function FilePanel(p: FilePanelProps) {
  const { fileRows, fileRxRows, open } = p;
  const speedsRef = useRef(new ReceiveSpeeds());
  const rxSpeeds = useMemo(() => speedsRef.current.update(fileRxRows), [fileRxRows]);
  const [history, setHistory] = useState<TransferHistoryEntry[]>(() => readTransferHistory());
  // Every change while some row has ended: a cancelled transfer writes its entry after the row
  // already reads "cancelled".
  const ended = historyNeedsReading(fileRows, fileRxRows);
  useEffect(() => {
    if (ended) setHistory(readTransferHistory());
  }, [ended, fileRows, fileRxRows]);

  if (!open) {
    const banner = closedBanner(fileRows, fileRxRows);
    if (!banner) return null;
    return (
      <div
        className="flex items-center gap-2 rounded-xl bg-black/75 px-3 py-2 text-[13px] text-white"
        data-testid="file-banner"
      >
        <button type="button" className="min-w-0 flex-1 truncate text-left" onClick={p.onOpen}>
          {banner.text}
          {banner.kind === 'active' && <span className="ml-1 text-white/60">{banner.name}</span>}
        </button>
        {banner.kind === 'done' && banner.savedPath && (
          <button type="button" className={btn} onClick={() => p.onViewHint(banner.savedPath!)}>
            打开位置
          </button>
        )}
        <button type="button" className={btn} onClick={p.onOpen}>
          详情
        </button>
      </div>
    );
  }

  const totals = panelTotals(fileRows, fileRxRows, rxSpeeds);
  const showFolder = !!p.onSendFolder && !isMobileUserAgent();
  return (
    <>
      <button type="button" aria-label="关闭文件面板" className="absolute inset-0 bg-black/40" style={{ zIndex: zOf('sheet') }} onClick={p.onClose} />
      <div
        role="dialog"
        aria-label="文件传输"
        className="absolute inset-x-0 bottom-0 overflow-y-auto rounded-t-2xl bg-neutral-900 px-4 pt-3 text-white"
        style={{ maxHeight: 'min(46dvh, 420px)', paddingBottom: 'max(8px, var(--velk-sab))', zIndex: zOf('sheet') }}
        data-testid="file-panel"
      >
        <div className="flex items-center gap-2">
          <span className="flex-1 text-[15px] font-semibold">文件传输</span>
          {p.onBatchSend && (
            <button type="button" className={btn} onClick={p.onBatchSend}>
              批量发送
            </button>
          )}
          {showFolder && (
            <button type="button" className={btn} onClick={p.onSendFolder}>
              发送文件夹
            </button>
          )}
          <button type="button" className={btn} onClick={p.onClose}>
            关闭
          </button>
        </div>
        {fileRows.length === 0 && fileRxRows.length === 0 && history.length === 0 ? (
          <div className="py-6 text-center text-[13px] text-white/50">暂无传输</div>
        ) : (
          <>
            {fileRows.length > 0 && (
              <section className="mt-2">
                <div className="text-[12px] text-white/50">发送</div>
                <ul>{fileRows.map((r) => <TxRow key={r.key} r={r} p={p} />)}</ul>
              </section>
            )}
            {fileRxRows.length > 0 && (
              <section className="mt-2">
                <div className="text-[12px] text-white/50">接收</div>
                <ul>{fileRxRows.map((r) => <RxRow key={r.key} r={r} speed={rxSpeeds.get(r.id)} p={p} />)}</ul>
              </section>
            )}
            <div className="mt-2 text-[12px] text-white/60" data-testid="file-summary">
              {summaryLine(totals)}
            </div>
            <HistoryBlock
              history={history}
              onClear={() => {
                clearTransferHistory();
                setHistory([]);
              }}
            />
          </>
        )}
      </div>
    </>
  );
}

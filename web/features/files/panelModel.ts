// What the file panel shows, computed from the outgoing and received rows.
import type { TransferHistoryEntry } from './fileLog';
import type { FileReceiveRow } from './fileReceiver';
import type { FileTransferProgress } from './fileSender';
import { shownName } from './fileNames';
import { formatBytes, formatRemaining, formatSpeed } from './format';

interface Observation {
  chunks: number;
  at: number;
}

/** Receive speeds: each "receiving" row against its previous observation. */
export class ReceiveSpeeds {
  private seen = new Map<string, Observation>();
  private speeds = new Map<string, number>();

  update(rows: FileReceiveRow[], now = Date.now()): Map<string, number> {
    const live = new Set<string>();
    for (const r of rows) {
      if (r.status !== 'receiving') continue;
      live.add(r.id);
      const prev = this.seen.get(r.id);
      if (prev && now > prev.at && r.totalChunks > 0) {
        const bytes = ((r.receivedChunks - prev.chunks) * r.size) / r.totalChunks;
        this.speeds.set(r.id, Math.round(bytes / ((now - prev.at) / 1000)));
      }
      this.seen.set(r.id, { chunks: r.receivedChunks, at: now });
    }
    for (const id of [...this.seen.keys()]) {
      if (!live.has(id)) {
        this.seen.delete(id);
        this.speeds.delete(id);
      }
    }
    return new Map(this.speeds);
  }
}

export const isActiveTx = (r: FileTransferProgress): boolean =>
  r.status === 'sending' || r.status === 'resending' || r.status === 'waiting';

export interface PanelTotals {
  files: number;
  bytes: number;
  speed: number;
  active: number;
}

export function panelTotals(tx: FileTransferProgress[], rx: FileReceiveRow[], rxSpeeds: Map<string, number>): PanelTotals {
  let speed = 0;
  for (const r of tx) if (isActiveTx(r)) speed += r.speed;
  for (const s of rxSpeeds.values()) if (s > 0) speed += s;
  return {
    files: tx.length + rx.length,
    bytes: [...tx, ...rx].reduce((n, r) => n + (r.size || 0), 0),
    speed,
    active: tx.filter(isActiveTx).length + rx.filter((r) => r.status === 'receiving').length,
  };
}

/** Whether the stored history should be read again: some row has ended. */
export const historyNeedsReading = (tx: FileTransferProgress[], rx: FileReceiveRow[]): boolean =>
  tx.some((r) => r.status === 'sent' || r.status === 'cancelled' || r.status === 'error') ||
  rx.some((r) => r.status === 'done' || r.status === 'error');

export type Banner =
  | { kind: 'active'; text: string; name: string }
  | { kind: 'done'; text: string; savedPath?: string }
  | null;

/** The closed panel's banner. */
export function closedBanner(tx: FileTransferProgress[], rx: FileReceiveRow[]): Banner {
  const activeTx = tx.filter(isActiveTx);
  const activeRx = rx.filter((r) => r.status === 'receiving');
  const active = activeTx.length + activeRx.length;
  if (active > 0) {
    const name = activeTx[0]?.name ?? activeRx[0]?.name ?? '文件';
    return { kind: 'active', text: `传输中 · ${active} 项`, name: shownName(name) || '文件' };
  }
  if (!tx.length && !rx.length) return null;
  const doneRx = [...rx].reverse().find((r) => r.status === 'done');
  if (doneRx) return { kind: 'done', text: `已接收 · ${shownName(doneRx.name)}`, savedPath: doneRx.savedPath };
  const sent = [...tx].reverse().find((r) => r.status === 'sent');
  if (sent) return { kind: 'done', text: `已发送 · ${shownName(sent.name)}` };
  return null;
}

const pct = (n: number, total: number) => (total > 0 ? Math.round((n / total) * 100) : 0);

export function txPercent(r: FileTransferProgress): number {
  return Math.min(100, pct(r.sentChunks, r.totalChunks));
}

export function txStateText(r: FileTransferProgress): string {
  switch (r.status) {
    case 'waiting':
      return '等待中';
    case 'resending':
      return `补发 ${r.resentChunks}`;
    case 'sent':
      return '已发送';
    case 'cancelled':
      return '已取消';
    case 'error':
      return '失败';
    default:
      return `${pct(r.sentChunks, r.totalChunks)}%`;
  }
}

/** Speed and remaining time of an active outgoing row ("" when not moving). */
export function txSpeedText(r: FileTransferProgress): string {
  if (r.status === 'waiting' || !isActiveTx(r) || !(r.speed > 0)) return '';
  const rest = formatRemaining(r.size - r.bytesSent, r.speed);
  return rest ? `${formatSpeed(r.speed)} · ${rest}` : formatSpeed(r.speed);
}

export function rxPercent(r: FileReceiveRow): number {
  return Math.min(100, pct(r.receivedChunks, r.totalChunks));
}

export function rxStateText(r: FileReceiveRow): string {
  if (r.status === 'done') return r.savedPath ? '已保存' : '完成';
  if (r.status === 'error') return '失败';
  return `${pct(r.receivedChunks, r.totalChunks)}%`;
}

export function rxSpeedText(r: FileReceiveRow, speed: number | undefined): string {
  if (r.status !== 'receiving' || !speed || speed <= 0) return '';
  const left = r.totalChunks > 0 ? r.size - (r.receivedChunks * r.size) / r.totalChunks : 0;
  const rest = formatRemaining(left, speed);
  return rest ? `${formatSpeed(speed)} · ${rest}` : formatSpeed(speed);
}

export function summaryLine(t: PanelTotals): string {
  let s = `共 ${t.files} 个 · ${formatBytes(t.bytes)}`;
  if (t.active > 0) s += ` · ${t.active} 进行中`;
  if (t.speed > 0) s += ` · ${formatSpeed(t.speed)}`;
  return s;
}

export function historyMark(status: string): string {
  if (status === 'sent' || status === 'done') return '✓';
  if (status === 'cancelled') return '✗';
  if (status === 'error') return '!';
  return '·';
}

export const historyArrow = (e: Pick<TransferHistoryEntry, 'direction'>): string => (e.direction === 'send' ? '↑' : '↓');

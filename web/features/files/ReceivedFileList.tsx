// A plain list of inbox files with the per-file actions; the page around it decides what to show.
import type { ReactNode } from 'react';
import type { ReceivedFile } from './receivedFiles';

export interface ReceivedFileListProps {
  files: ReceivedFile[];
  onOpen?(file: ReceivedFile): void;
  onCopyPath?(file: ReceivedFile): void;
  onHide?(file: ReceivedFile): void;
  /** Icon or thumbnail before the name. */
  renderIcon?(file: ReceivedFile): ReactNode;
}

export function formatFileSize(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

export function ReceivedFileList({ files, onOpen, onCopyPath, onHide, renderIcon }: ReceivedFileListProps) {
  return (
    <ul className="divide-y divide-black/5" data-testid="received-file-list">
      {files.map((f) => (
        <li key={f.fullPath} className="flex items-start gap-3 py-3" data-testid="received-file">
          {renderIcon && <div className="shrink-0">{renderIcon(f)}</div>}
          <div className="min-w-0 flex-1">
            <div className="truncate text-[14px] font-medium">{f.name}</div>
            <div className="text-[12px] opacity-60">
              {formatFileSize(f.size)}
              {f.mtimeMs > 0 && ` · ${new Date(f.mtimeMs).toLocaleString()}`}
            </div>
            <div className="truncate text-[11px] opacity-50">{f.fullPath}</div>
            <div className="mt-1 flex gap-2 text-[12px]">
              {onOpen && (
                <button type="button" onClick={() => onOpen(f)}>
                  打开
                </button>
              )}
              {onCopyPath && (
                <button type="button" onClick={() => onCopyPath(f)}>
                  复制路径
                </button>
              )}
              {onHide && (
                <button type="button" onClick={() => onHide(f)}>
                  删除记录
                </button>
              )}
            </div>
          </div>
        </li>
      ))}
    </ul>
  );
}

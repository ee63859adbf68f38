import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { copyText } from '../../shared/lib/copyText';
import { errorText } from '../../shared/lib/errorText';
import { useLoadedList } from '../../shared/lib/useLoadedList';
import { PageFrame } from '../../shared/ui/PageFrame';
import { resolveInboxDir } from '../../shared/files/folders';
import { filesReceivedBy } from '../../shared/files/receivedBy';
import { currentOwner } from '../../shared/auth/accountKeys';
import {
  fileIcon,
  formatSize,
  groupByDay,
  hasThumbnail,
  hidePath,
  listReceivedFiles,
  readHiddenPaths,
  viewFiles,
  type FileOrder,
  type ReceivedFile,
} from './receivedFiles';
import { localImageUrl } from './thumbnail';
import { routes } from '../../shared/lib/routes';
import { SymbolIcon } from '../../shared/ui/SymbolIcon';

export const TOAST_MS = 2_500;

const ORDERS: Array<[FileOrder, string]> = [
  ['newest', '最新'],
  ['oldest', '最旧'],
  ['name', '文件名'],
  ['size', '大小'],
];

function FileThumb({ file }: { file: ReceivedFile }) {
  const [src, setSrc] = useState<string | null>(null);
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    if (!hasThumbnail(file.name)) return;
    let live = true;
    let url: string | null = null;
    localImageUrl(file.fullPath, file.size).then((u) => {
      url = u;
      if (live) setSrc(u);
      else if (u) URL.revokeObjectURL(u);
    });
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [file.fullPath, file.name, file.size]);
  if (src && !broken) return <img src={src} alt="" className="h-12 w-12 shrink-0 rounded-lg object-cover" onError={() => setBroken(true)} />;
  return (
    <span className="flex h-12 w-12 shrink-0 items-center justify-center rounded-lg bg-[var(--velk-light-hairline)]" data-testid="received-file-icon">
      <SymbolIcon symbol={fileIcon(file.name)} size={24} />
    </span>
  );
}

export function ReceivedFilesPage() {
  const navigate = useNavigate();
  const [hidden, setHidden] = useState(readHiddenPaths);
  const [showAll, setShowAll] = useState(false);
  const [search, setSearch] = useState('');
  const [order, setOrder] = useState<FileOrder>('newest');
  const [toast, setToast] = useState('');
  const toastTimer = useRef<ReturnType<typeof setTimeout>>();

  const say = (text: string) => {
    clearTimeout(toastTimer.current);
    setToast(text);
    toastTimer.current = setTimeout(() => setToast(''), TOAST_MS);
  };
  useEffect(() => () => clearTimeout(toastTimer.current), []);

  const { items: files, loading, error, reload } = useLoadedList<ReceivedFile>(
    async () => {
      const owner = currentOwner();
      setHidden(readHiddenPaths());
      return filesReceivedBy(await listReceivedFiles(await resolveInboxDir()), owner);
    },
    (e) => errorText(e) || '加载失败',
  );

  const view = useMemo(() => viewFiles(files, { hidden, showAll, search, order }), [files, hidden, showAll, search, order]);
  const groups = useMemo(() => groupByDay(view.files), [view.files]);

  const hide = (f: ReceivedFile) => {
    setHidden(hidePath(f.fullPath));
    say(`已隐藏: ${f.name}`);
  };

  return (
    <PageFrame
      title="已接收文件"
      onBack={() => navigate(routes.home)}
      right={
        <button type="button" className="text-[15px]" onClick={() => void reload()}>
          刷新
        </button>
      }
    >
      <p className="velk-l-row-meta mt-3">通过远程会话接收的文件会保存在此。文件位于设备的 Telvane-Inbox 目录中。</p>
      {error && <div className="velk-l-alert velk-l-alert-err mt-3 break-words" data-testid="files-error">{error}</div>}
      {files.length > 0 && (
        <div className="mt-3 space-y-2">
          <input className="velk-l-input" data-testid="files-search" placeholder="搜索文件名…" value={search} onChange={(e) => setSearch(e.target.value)} />
          <div className="velk-l-segment">
            {ORDERS.map(([o, label]) => (
              <button key={o} type="button" className={`velk-l-segment-item ${order === o ? 'velk-l-segment-item-on' : ''}`} onClick={() => setOrder(o)}>
                {label}
              </button>
            ))}
          </div>
        </div>
      )}
      {view.hiddenCount > 0 && (
        <div className="velk-l-alert mt-3 flex items-center justify-between">
          <span>已隐藏 {view.hiddenCount} 项</span>
          <button type="button" className="velk-l-link" onClick={() => setShowAll(true)}>
            显示全部
          </button>
        </div>
      )}
      {loading ? (
        <p className="velk-l-row-meta mt-4">加载中…</p>
      ) : view.files.length === 0 && search.trim() && files.length > 0 ? (
        <div className="velk-l-empty">
          <SymbolIcon symbol="🔍" size={32} className="text-[var(--velk-light-secondary)]" />
          <div className="velk-l-empty-title">没有匹配的文件</div>
          <button type="button" className="velk-l-btn-secondary mt-4" onClick={() => setSearch('')}>
            清除搜索
          </button>
        </div>
      ) : files.length === 0 ? (
        <div className="velk-l-empty">
          <SymbolIcon symbol="📦" size={32} className="text-[var(--velk-light-secondary)]" />
          <div className="velk-l-empty-title">还没有接收过文件</div>
          <div className="velk-l-empty-desc">通过远程会话接收的文件会出现在这里</div>
        </div>
      ) : (
        groups.map((g) => (
          <section key={g.key} className="mt-4">
            <h2 className="velk-l-row-meta mb-2">{g.heading}</h2>
            <div className="space-y-2">
              {g.files.map((f) => (
                <div key={f.fullPath} className="velk-l-card p-3" data-testid="received-file">
                  <div className="flex items-center gap-3">
                    <FileThumb file={f} />
                    <div className="min-w-0 flex-1">
                      <div className="velk-l-row-title truncate">{f.name}</div>
                      <div className="velk-l-row-meta">
                        {formatSize(f.size)}
                        {f.mtimeMs > 0 && ` · ${new Date(f.mtimeMs).toLocaleString()}`}
                      </div>
                      <div className="velk-l-row-meta truncate font-mono text-[11px]">{f.fullPath}</div>
                    </div>
                  </div>
                  <div className="mt-2 flex gap-2">
                    <button type="button" className="velk-l-btn-secondary flex-1" onClick={() => say(`请在文件管理器中查看: ${f.fullPath}`)}>
                      打开
                    </button>
                    <button type="button" className="velk-l-btn-secondary flex-1" onClick={async () => say((await copyText(f.fullPath)) ? '路径已复制' : '复制失败')}>
                      复制路径
                    </button>
                    <button type="button" className="velk-l-btn-secondary flex-1" onClick={() => hide(f)}>
                      删除记录
                    </button>
                  </div>
                </div>
              ))}
            </div>
          </section>
        ))
      )}
      {toast && (
        <div className="pointer-events-none fixed inset-x-0 bottom-24 flex justify-center px-6" role="status">
          <span className="rounded-full bg-black/80 px-4 py-2 text-[13px] text-white">{toast}</span>
        </div>
      )}
    </PageFrame>
  );
}

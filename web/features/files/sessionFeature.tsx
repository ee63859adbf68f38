// File transfer in the session screen: the sender and receiver of the link, the actions and the panel.
import { defineSessionFeature } from '../../session/feature';
import { useProvideEntries, useSession, useSessionState, type SessionContextValue } from '../../session/sessionContext';
import { selectReady } from '../../session/sessionStore';
import type { FileReceiverLike, FileSenderLike } from '../../session/sessionTypes';
import * as actions from './fileActions';
import { shownName } from './fileNames';
import { FilePanel } from './FilePanel';
import { createFileReceiver, type FileReceiver, type FileReceiveRow, type RowsUpdate } from './fileReceiver';
import { FileSender, type FileTransferProgress } from './fileSender';
import { dropEarlierPagesTransfers } from './pageStart';

void dropEarlierPagesTransfers();

declare module '../../session/sessionStore' {
  interface SessionFeatureState {
    fileRows?: FileTransferProgress[];
    fileRxRows?: FileReceiveRow[];
  }
}

declare module '../../session/sessionTypes' {
  interface SessionEntryPoints {
    sendPickedFile(): Promise<void>;
    sendPickedFiles(): Promise<void>;
    sendPickedFolder(): Promise<void>;
  }
}

function setRxRows(s: SessionContextValue, update: RowsUpdate): void {
  s.store.setState((st) => ({ fileRxRows: update(st.fileRxRows ?? []) }));
}

/** The session's sender, made on first use with the rows of the one before; the link's teardown forgets it. */
function ensureFileTx(s: SessionContextValue): FileSender {
  if (!(s.fileTxRef.current instanceof FileSender)) {
    const toast = (t: string) => s.call('showToast', t);
    s.fileTxRef.current = new FileSender({
      rows: s.store.getState().fileRows,
      getSessionId: () => s.link.sessionId,
      getPeer: () => s.link.peer,
      onProgress: (list) => s.store.setState({ fileRows: list }),
      onError: (t) => s.setErr(`file: ${shownName(t)}`),
      onDone: (p) => toast(`文件已发送:${p.name}`),
    }) as unknown as FileSenderLike;
  }
  return s.fileTxRef.current as unknown as FileSender;
}

/** The session's receiver, made on first use; the link's teardown cancels what it registered. */
function ensureFileRx(s: SessionContextValue): FileReceiver {
  const cur = s.fileRxRef.current as Partial<FileReceiver> | null;
  if (cur?.drive) return cur as FileReceiver;
  const rx = createFileReceiver({
    pageStarted: dropEarlierPagesTransfers,
    getSessionId: () => s.link.sessionId,
    sendFileWire: (b) => s.sendFrame(b),
    setFileRxRows: (u) => setRxRows(s, u),
    showToast: (t) => s.call('showToast', t),
    findRxName: (id) => {
      const rows = s.store.getState().fileRxRows ?? [];
      for (let i = rows.length - 1; i >= 0; i--) if (rows[i].id === id) return rows[i].name;
      return undefined;
    },
  });
  s.fileRxRef.current = rx as unknown as FileReceiverLike;
  return rx;
}

function actionContext(s: SessionContextValue): actions.FileActionContext {
  return {
    ready: () => selectReady(s.store.getState()),
    ensureFileTx: () => ensureFileTx(s),
    setErr: (t) => s.setErr(t),
    showToast: (t) => s.call('showToast', t),
    setFileRxRows: (u) => setRxRows(s, u),
    ensureFileRx: () => ensureFileRx(s),
  };
}

function FilesHost() {
  const s = useSession();
  useProvideEntries({
    ensureFileTx: () => ensureFileTx(s) as unknown as FileSenderLike,
    driveNativeFileReceive: (record) => ensureFileRx(s).drive(record),
    sendPickedFile: () => actions.sendPickedFile(actionContext(s)),
    sendPickedFiles: () => actions.sendPickedFiles(actionContext(s)),
    sendPickedFolder: () => actions.sendPickedFolder(actionContext(s)),
  });
  return null;
}

const none: never[] = [];

/** The panel while the "files" layer is open (a sheet), else its banner (in the banner column). */
function FilesPart({ sheet }: { sheet: boolean }) {
  const s = useSession();
  const open = useSessionState((st) => st.layers.files);
  const fileRows = useSessionState((st) => st.fileRows ?? none);
  const fileRxRows = useSessionState((st) => st.fileRxRows ?? none);
  if (open !== sheet) return null;
  const c = actionContext(s);
  return (
    <FilePanel
      fileRows={fileRows}
      fileRxRows={fileRxRows}
      open={open}
      onOpen={() => s.setLayer('files', true)}
      onClose={() => s.setLayer('files', false)}
      onCancel={(key) => actions.onCancel(key, c)}
      onClear={(key, received) => actions.onClear(key, received, c)}
      onRetry={(key) => void actions.onRetry(key, c)}
      onRetryMove={(id) => void actions.onRetryMove(id, c)}
      onCopyPath={(p) => void actions.onCopyPath(p, c)}
      onViewHint={(p) => void actions.onViewHint(p, c)}
      onBatchSend={() => void actions.sendPickedFiles(c)}
      onSendFolder={() => void actions.sendPickedFolder(c)}
    />
  );
}

const FilesSheet = () => <FilesPart sheet />;
const FilesBanner = () => <FilesPart sheet={false} />;

export const filesFeature = defineSessionFeature({ id: 'files', Host: FilesHost, slots: { panel: FilesSheet, banner: FilesBanner } });

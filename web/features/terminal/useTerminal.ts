import { useRef, useState, useSyncExternalStore, type MutableRefObject } from 'react';
import { TerminalController, type FrameSender } from './terminalController';

export interface UseTerminalArgs {
  peerRef: MutableRefObject<FrameSender | null | undefined>;
  sessionIdRef: MutableRefObject<string | null | undefined>;
  showToast: (text: string) => void;
}

/** One terminal per session screen; the screen passes `appendOutput` as its `onSshOutput`. */
export function useTerminal({ peerRef, sessionIdRef, showToast }: UseTerminalArgs) {
  const toast = useRef(showToast);
  toast.current = showToast;
  const [ctl] = useState(
    () =>
      new TerminalController({
        getPeer: () => peerRef.current,
        getSessionId: () => sessionIdRef.current,
        showToast: (t) => toast.current(t),
      }),
  );
  const state = useSyncExternalStore(ctl.subscribe, ctl.getState);
  return {
    ...state,
    setOpen: ctl.setOpen,
    connect: ctl.connect,
    sendCommand: ctl.sendCommand,
    disconnect: ctl.disconnect,
    clear: ctl.clear,
    appendOutput: ctl.appendOutput,
  };
}

export type Terminal = ReturnType<typeof useTerminal>;

// The terminal in the session screen: `SSHD` output reaches it through `onSshOutput`; the layer
// "terminal" shows the panel while connected and the connect dialog otherwise. A link set up again
// ends the SSH session of the old one.
import { useEffect, useSyncExternalStore } from 'react';
import { defineSessionFeature } from '../../session/feature';
import { useProvideEntries, useSession, useSessionState } from '../../session/sessionContext';
import { perScreen } from '../shared/perScreen';
import { SshConnectDialog } from './SshConnectDialog';
import { TerminalController, type Terminal } from './terminalController';
import { TerminalPanel } from './TerminalPanel';
import { zOf } from '../../session/layers';
import { chromeBottom, chromeRight, STACK_GAP } from '../../session/screenInsets';

const terminalOf = perScreen(
  (s) =>
    new TerminalController({
      getPeer: () => s.link.peer,
      getSessionId: () => s.link.sessionId,
      showToast: (t) => s.call('showToast', t),
    }),
);

/**
 * The screen's terminal (one per screen, over its link's peer and session id, and its toast), with `open`
 * bound to the screen's "terminal" layer. The host passes `appendOutput` as `onSshOutput`.
 */
export function useTerminal(): Terminal {
  const s = useSession();
  const ctl = terminalOf(s);
  const state = useSyncExternalStore(ctl.subscribe, ctl.getState);
  const open = useSessionState((st) => st.layers.terminal);
  return {
    ...state,
    open,
    setOpen: (v: boolean) => s.setLayer('terminal', v),
    connect: ctl.connect,
    sendCommand: ctl.sendCommand,
    disconnect: ctl.disconnect,
    clear: ctl.clear,
    appendOutput: ctl.appendOutput,
  };
}

function TerminalHost() {
  const s = useSession();
  const ctl = terminalOf(s);
  useProvideEntries({ onSshOutput: ctl.appendOutput });
  // A new key exchange shows in the screen's key state; the terminal follows the session id.
  useEffect(() => s.store.subscribe(() => ctl.followLink()), [s, ctl]);
  return null;
}

function TerminalLayer() {
  const term = useTerminal();
  const bottom = useSessionState(chromeBottom);
  const right = useSessionState(chromeRight);
  if (!term.open) return null;
  const close = () => term.setOpen(false);
  // Its top where a full-height layer's would be; its bottom above the tabs, which stay in reach.
  return (
    <div
      className="fixed left-0 flex flex-col px-2"
      style={{ bottom, right, height: `calc(74% - ${bottom}px)`, paddingBottom: STACK_GAP, zIndex: zOf('panel') }}
      data-testid="terminal-layer"
    >
      {term.connected ? (
        <TerminalPanel term={term} onClose={close} />
      ) : (
        <SshConnectDialog
          onConnect={(h) => {
            void term.connect(h);
          }}
          onClose={close}
        />
      )}
    </div>
  );
}

export const terminalFeature = defineSessionFeature({ id: 'terminal', Host: TerminalHost, slots: { panel: TerminalLayer } });

// The agent sheet of the session screen (agent keys and the remote tools), and the replies to
// remote requests, which arrive over signalling.
import { useEffect } from 'react';
import { defineSessionFeature } from '../../session/feature';
import { useSession, useSessionState, useSignalHandler } from '../../session/sessionContext';
import { AgentKeysPanel } from './AgentKeysPanel';
import { handleRemoteReply, remoteRequests } from './remoteRequests';
import { zOf } from '../../session/layers';

function RemoteRepliesHost() {
  useSignalHandler('remote-fs', handleRemoteReply);
  useSignalHandler('remote-shell', handleRemoteReply);
  // Requests of this screen end with it.
  useEffect(() => () => remoteRequests.dropAll(), []);
  return null;
}

function AgentSheet() {
  const s = useSession();
  const open = useSessionState((st) => st.layers.agent);
  const ready = useSessionState((st) => st.hasVideo);
  if (!open) return null;
  const close = () => s.setLayer('agent', false);
  return (
    <div className="fixed inset-0 flex items-end bg-black/50" style={{ zIndex: zOf('sheet') }} onClick={close} data-testid="agent-sheet">
      <div className="velk-app-light w-full overflow-y-auto rounded-t-3xl px-5" style={{ maxHeight: '86%', paddingBottom: 'calc(12px + var(--velk-sab))' }} onClick={(e) => e.stopPropagation()}>
        <AgentKeysPanel
          session={{
            ready,
            send: (m) => {
              s.sendSignal(m);
            },
          }}
          onClose={close}
        />
      </div>
    </div>
  );
}

export const agentFeature = defineSessionFeature({ id: 'agent', Host: RemoteRepliesHost, slots: { panel: AgentSheet } });

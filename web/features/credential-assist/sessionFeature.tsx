// Credential assist in the session screen: the sheet on the "credential" layer, the computer's
// replies through `onCredentialAssist`, and `openCredentialAssist` for the screen's controls.
import { useSyncExternalStore } from 'react';
import { defineSessionFeature } from '../../session/feature';
import { useProvideEntries, useSession, useSessionState } from '../../session/sessionContext';
import { selectReady } from '../../session/sessionStore';
import { perScreen } from '../shared/perScreen';
import { CredentialAssistController } from './credentialAssistController';
import { CredentialAssistPanel } from './CredentialAssistPanel';

declare module '../../session/sessionTypes' {
  interface SessionEntryPoints {
    /** The controls' "登录协助": opens the sheet on a same-account session, else explains why not. */
    openCredentialAssist(): void;
  }
}

const controllerOf = perScreen(
  (s) =>
    new CredentialAssistController({
      getSig: () => s.link.signal,
      isSameAccount: () => s.sameAccount,
      showToast: (t) => s.call('showToast', t),
    }),
);

function CredentialHost() {
  const s = useSession();
  const ctl = controllerOf(s);
  useProvideEntries({
    onCredentialAssist: (payload) => ctl.handleIncoming(payload),
    openCredentialAssist: () => {
      if (s.sameAccount) s.setLayer('credential', true);
      else s.call('showToast', '仅同账号会话可用登录凭据协助');
    },
  });
  return null;
}

function CredentialSheet() {
  const s = useSession();
  const ctl = controllerOf(s);
  const view = useSyncExternalStore(ctl.subscribe, ctl.getView);
  const open = useSessionState((st) => st.layers.credential);
  const ready = useSessionState(selectReady);
  return (
    <CredentialAssistPanel
      open={open}
      sameAccount={s.sameAccount}
      ready={ready}
      state={view.assist}
      busy={view.busy}
      onClose={() => s.setLayer('credential', false)}
      onRequest={ctl.request}
      onSubmitTvn1={ctl.submitTvn1}
      onProbeSubmit={ctl.probe}
      onReset={ctl.reset}
    />
  );
}

export const credentialAssistFeature = defineSessionFeature({ id: 'credential-assist', Host: CredentialHost, slots: { panel: CredentialSheet } });

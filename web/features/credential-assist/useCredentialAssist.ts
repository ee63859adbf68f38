import { useCallback, useRef, useState, useSyncExternalStore, type MutableRefObject } from 'react';
import { CredentialAssistController, type SignalSender } from './credentialAssistController';

export interface UseCredentialAssistArgs {
  sigRef: MutableRefObject<SignalSender | null | undefined>;
  sameAccount: boolean;
  showToast: (text: string) => void;
}

/** The session screen's credential-assist state; `onCredentialAssist` takes incoming payloads. */
export function useCredentialAssist({ sigRef, sameAccount, showToast }: UseCredentialAssistArgs) {
  const live = useRef({ sameAccount, showToast });
  live.current = { sameAccount, showToast };
  const [ctl] = useState(
    () =>
      new CredentialAssistController({
        getSig: () => sigRef.current,
        isSameAccount: () => live.current.sameAccount,
        showToast: (t) => live.current.showToast(t),
      }),
  );
  const view = useSyncExternalStore(ctl.subscribe, ctl.getView);
  const [open, setOpen] = useState(false);
  /** The toolbar entry: only a same-account session opens the sheet. */
  const openFromToolbar = useCallback(() => {
    if (live.current.sameAccount) setOpen(true);
    else live.current.showToast('仅同账号会话可用登录凭据协助');
  }, []);
  return {
    ...view,
    open,
    setOpen,
    openFromToolbar,
    onRequest: ctl.request,
    onSubmitTvn1: ctl.submitTvn1,
    onProbeSubmit: ctl.probe,
    onReset: ctl.reset,
    onCredentialAssist: ctl.handleIncoming,
  };
}

export type CredentialAssist = ReturnType<typeof useCredentialAssist>;

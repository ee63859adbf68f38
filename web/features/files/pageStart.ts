// A page that starts (the shell reloads one that crashed, say) knows none of the inbound transfers
// an earlier page of this run began: they are dropped, with their part files, slots and reserved
// space, once, before this page begins any of its own.
import { hasInvokeBridge } from '../../shared/platform/bridge';
import { fileReceiveReset } from '../../shared/platform/commands';

let dropped: Promise<void> | undefined;

export function dropEarlierPagesTransfers(): Promise<void> {
  dropped ??= hasInvokeBridge()
    ? fileReceiveReset().then(
        () => undefined,
        () => undefined,
      )
    : Promise.resolve();
  return dropped;
}

// One screen's control actions, made on first use (tests install theirs with a fake platform first).
import { hasInvokeBridge } from '../../shared/platform/bridge';
import type { SessionContextValue } from '../sessionContext';
import { browserPlatform, type ControlActions, type ControlsPlatform, createControlActions } from './controlActions';

const perStore = new WeakMap<object, ControlActions>();

export function controlsFor(ctx: SessionContextValue, platform?: ControlsPlatform): ControlActions {
  const have = perStore.get(ctx.store);
  if (have) return have;
  const made = createControlActions(ctx, platform ?? browserPlatform(hasInvokeBridge));
  perStore.set(ctx.store, made);
  return made;
}

/** The screen went away: its actions stop and a new mount makes fresh ones. */
export function dropControls(ctx: SessionContextValue): void {
  perStore.get(ctx.store)?.dispose();
  perStore.delete(ctx.store);
}

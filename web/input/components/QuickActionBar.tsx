// The row of shortcuts over the top of the picture.
import { zOf } from '../../session/layers';
import { type QuickActionId, quickActionHint, quickActions, type RemoteOs } from '../keys';

export interface QuickActionBarProps {
  visible: boolean;
  ready: boolean;
  remoteOs: RemoteOs;
  onAction(id: QuickActionId): void;
}

export function QuickActionBar({ visible, ready, remoteOs, onAction }: QuickActionBarProps) {
  if (!visible) return null;
  return (
    <div
      className="absolute left-0 right-0 top-12 flex gap-2 overflow-x-auto px-3 [scrollbar-width:none]"
      style={{ zIndex: zOf('onPicture') }}
      data-testid="quick-bar"
    >
      {quickActions.map((a) => {
        const hint = quickActionHint(a, remoteOs);
        return (
          <button
            key={a.id}
            type="button"
            disabled={!ready}
            onClick={() => onAction(a.id)}
            className="flex shrink-0 flex-col items-center rounded-lg bg-black/60 px-3 py-1 text-[12px] text-white disabled:opacity-40"
            data-testid={`quick-${a.id}`}
          >
            <span>{a.label}</span>
            {hint ? <span className="text-[10px] text-white/60">{hint}</span> : null}
          </button>
        );
      })}
    </div>
  );
}

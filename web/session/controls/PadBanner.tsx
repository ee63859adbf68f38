// The pill shown while a physical gamepad is connected and input is enabled: its name, rumble
// on or off, and pausing the pad's use.
import { useStore } from 'zustand';
import { inputRuntimeFor } from '../../input/inputRuntime';
import { useSession, useSessionState } from '../sessionContext';
import { padDisplayName } from './padName';
import { zOf } from '../layers';

export function PadBanner() {
  const s = useSession();
  const rt = inputRuntimeFor(s);
  const connected = useStore(rt.ui, (u) => u.padConnected);
  const padId = useStore(rt.ui, (u) => u.padId);
  const rumble = useStore(rt.ui, (u) => u.padRumble);
  const physical = useStore(rt.ui, (u) => u.physicalPad);
  const inputEnabled = useSessionState((x) => x.inputEnabled);
  if (!connected || !inputEnabled) return null;
  const chip = (on: boolean) => `rounded-full px-2 py-0.5 text-[11px] ${on ? 'bg-emerald-500 text-white' : 'bg-white/15 text-white'}`;
  return (
    <div
      className="pointer-events-auto fixed left-1/2 flex -translate-x-1/2 items-center gap-2 rounded-full bg-black/75 py-1 pl-3 pr-1.5 text-[12px] text-white shadow-lg"
      style={{ zIndex: zOf('banner'), top: 'calc(8px + var(--velk-sat, 0px))' }}
      data-testid="pad-banner"
    >
      <span className="h-2 w-2 shrink-0 rounded-full bg-emerald-400" aria-hidden />
      <span className="max-w-[12rem] truncate" data-testid="pad-banner-name">
        {padDisplayName(padId)}
      </span>
      <button
        type="button"
        className={chip(rumble)}
        aria-pressed={rumble}
        onClick={() => {
          rt.setPadRumble(!rumble);
          s.call('showToast', rumble ? '按键震动已关' : '按键震动已开');
        }}
      >
        震动
      </button>
      <button
        type="button"
        className={chip(!physical)}
        onClick={() => {
          rt.setPhysicalPad(!physical);
          s.call('showToast', physical ? '物理手柄已暂停' : '物理手柄已恢复');
        }}
      >
        {physical ? '暂停' : '恢复'}
      </button>
    </div>
  );
}

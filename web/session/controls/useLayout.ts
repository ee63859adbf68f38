// The layout the controls' host measured, or one for the current window before its first measure.
import { useSessionState } from '../sessionContext';
import { type ControlsLayout, controlsLayout } from './layoutMetrics';

export function useLayout(): ControlsLayout {
  const have = useSessionState((x) => x.controlsLayout);
  const bottomSafe = useSessionState((x) => x.bottomSafe);
  const landscape = useSessionState((x) => x.landscape);
  return have ?? controlsLayout(typeof window !== 'undefined' ? window.innerWidth : 390, bottomSafe, landscape);
}

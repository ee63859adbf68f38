// Controlled mode: the native status record, capture state, frame facts and the gesture queue.
import { nativeCommand, type Call } from './nativeCommand';

export interface FrameMeta {
  width: number;
  height: number;
  ptsMs: number;
  format: string;
}

export interface ControlledStatus {
  enabled: boolean;
  platformSupported: boolean;
  platform: string;
  captureReady: boolean;
  a11yReady: boolean;
  captureRunning: boolean;
  lastError: string | null;
  lastFrame: FrameMeta | null;
  pendingGestures: number;
  milestone: string;
}

export interface GestureEvent {
  kind: string;
  x: number;
  y: number;
  x2?: number | null;
  y2?: number | null;
  durationMs?: number | null;
  keyCode?: number | null;
}

const getStatus = nativeCommand<Record<string, never>, ControlledStatus>('controlled_get_status');
const setEnabled = nativeCommand<{ enabled: boolean }, ControlledStatus>('controlled_set_enabled');
const setCaptureReady = nativeCommand<{ ready: boolean }, ControlledStatus>('controlled_set_capture_ready');
const setA11yReady = nativeCommand<{ ready: boolean }, ControlledStatus>('controlled_set_a11y_ready');
const startCapture = nativeCommand<{ start: boolean }, ControlledStatus>('controlled_start_capture');
const pushFrameMeta = nativeCommand<{ width: number; height: number; ptsMs: number; format: string }, ControlledStatus>(
  'controlled_push_frame_meta',
);
const enqueueGesture = nativeCommand<{ gesture: GestureEvent }, ControlledStatus>('controlled_enqueue_gesture');
const popGesture = nativeCommand<Record<string, never>, GestureEvent | null>('controlled_pop_gesture');
const handleInpt = nativeCommand<{ eventJson: string }, ControlledStatus>('controlled_handle_inpt');
const injectTap = nativeCommand<{ x: number; y: number; durationMs?: number | null }, ControlledStatus>(
  'controlled_inject_tap',
);

export const controlledGetStatus = (call?: Call): Promise<ControlledStatus> => getStatus({}, call);

export const controlledSetEnabled = (enabled: boolean, call?: Call): Promise<ControlledStatus> =>
  setEnabled({ enabled }, call);

export const controlledSetCaptureReady = (ready: boolean, call?: Call): Promise<ControlledStatus> =>
  setCaptureReady({ ready }, call);

export const controlledSetA11yReady = (ready: boolean, call?: Call): Promise<ControlledStatus> =>
  setA11yReady({ ready }, call);

export const controlledStartCapture = (start: boolean, call?: Call): Promise<ControlledStatus> =>
  startCapture({ start }, call);

export const controlledPushFrameMeta = (frame: FrameMeta, call?: Call): Promise<ControlledStatus> =>
  pushFrameMeta({ ...frame }, call);

export const controlledEnqueueGesture = (gesture: GestureEvent, call?: Call): Promise<ControlledStatus> =>
  enqueueGesture({ gesture }, call);

/** The oldest queued gesture, or null when none waits. */
export const controlledPopGesture = (call?: Call): Promise<GestureEvent | null> => popGesture({}, call);

/** An input event of the controller (its JSON text) for this side to perform. */
export const controlledHandleInpt = (eventJson: string, call?: Call): Promise<ControlledStatus> =>
  handleInpt({ eventJson }, call);

export const controlledInjectTap = (x: number, y: number, durationMs?: number, call?: Call): Promise<ControlledStatus> =>
  injectTap(durationMs === undefined ? { x, y } : { x, y, durationMs }, call);

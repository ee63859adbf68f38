// What the controls keep in the screen's store besides the shared fields of contract.ts.
import type { OpsPage } from './controlRules';
import type { ControlsLayout } from './layoutMetrics';

declare module '../sessionStore' {
  interface SessionFeatureState {
    /** The operations panel's page (kept while it is closed; the bottom tab opens it on "home"). */
    opsPage?: OpsPage;
    /** Layout metrics of the current window and the mouse buttons' offsets. */
    controlsLayout?: ControlsLayout;
    /** A pointer drag runs on the touch layer (the header hides meanwhile). */
    pointerDragActive?: boolean;
  }
}

export {};

// What the session controls (header, operations panel, bottom tabs, side rail, floating tool menu,
// guides) share: their state in the screen's store and the actions they call through entry points.
// The controls feature supplies the actions; any control may call them with `call(name, ...)`.

export type RotationLock = 'none' | 'landscape' | 'portrait';
export type BottomTab = 'windows' | 'desktop' | 'keyboard' | 'more';

declare module '../sessionStore' {
  interface SessionFeatureState {
    /** Audio playback on (on at the start of every screen; mirrored into the link's playback switch). */
    audioEnabled?: boolean;
    /** The orientation lock the rotation action last set. */
    rotationLock?: RotationLock;
    /** Between the immersive request and its 180 ms wait's end. */
    enteringImmersive?: boolean;
    /** The highlighted bottom tab. */
    activeTab?: BottomTab | null;
    /** The screen's compact-controls and bottom-bar-visible flags. */
    compactControls?: boolean;
    bottomBarVisible?: boolean;
  }
}

declare module '../sessionTypes' {
  interface SessionEntryPoints {
    /** Audio playback on or off; switching on resumes the player. */
    setAudioEnabled(on: boolean): void;
    /** Immersive on or off (the 180 ms wait, zoom reset, full screen outside the shell, toast). */
    setImmersiveMode(on: boolean): Promise<void> | void;
    /** Whether the page can lock the screen orientation. */
    orientationLockSupported(): boolean;
    /** No lock → landscape → portrait → unlock, with its toasts. */
    cycleRotation(): Promise<void> | void;
    /** Opens the gamepad with key mapping, pointer mode, immersive, landscape lock. */
    enterGameMode(): Promise<void> | void;
    /** The input's modes that game mode changes (supplied by the input feature). */
    inputModes(): { touchMode: 'direct' | 'pointer'; showMouseButtons: boolean };
  }
}

export {};

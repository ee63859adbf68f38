// One line per feature: `export { someFeature } from '../<area>/<file>';` (a SessionFeature each).
// Put yours in your slot and leave the blank lines between the slots.

// video and cursor sinks, link statistics and network panel (web/media)
export { videoFeature } from '../media/videoFeature';
export { linkFeature } from '../media/linkFeature';

// audio playback and microphone, stream quality, display selection (web/media)
export { streamFeature } from '../media/streamFeature';

// pointer, touch and keys; gamepad and soft keyboard; keys, text input and quick actions (web/input)
export { inputFeature } from '../input/sessionFeature';

// clipboard, chat and screenshots; file transfer (web/features)
export { clipboardFeature } from '../features/clipboard/sessionFeature';
export { chatFeature } from '../features/chat/sessionFeature';
export { filesFeature } from '../features/files/sessionFeature';

// terminal; agent keys, remote requests and credential assist (web/features)
export { terminalFeature } from '../features/terminal/sessionFeature';
export { agentFeature } from '../features/agent/sessionFeature';
export { credentialAssistFeature } from '../features/credential-assist/sessionFeature';

// session controls and guides (web/session)
export { controlsFeature } from '../session/controls/sessionFeature';
export { toolsFeature } from '../session/controls/toolsFeature';

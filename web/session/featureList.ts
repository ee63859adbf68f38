// One line per feature: `export { someFeature } from '../<area>/<file>';` (a SessionFeature each).
// Put yours in your slot and leave the blank lines between the slots.

// video and cursor sinks, link statistics and network panel (web/media)
export { videoFeature } from '../media/videoFeature';
export { linkFeature } from '../media/linkFeature';

// audio playback and microphone, stream quality, display selection (web/media)

// pointer, touch and keys; gamepad and soft keyboard; keys, text input and quick actions (web/input)

// clipboard, chat and screenshots; file transfer (web/features)

// terminal; agent keys, remote requests and credential assist (web/features)

// session controls and guides (web/session)

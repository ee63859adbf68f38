// Sound: decoding the agent's packets and the phone's audio session.
import { nativeCommand, type Call } from './nativeCommand';

const decode = nativeCommand<{ args: { packetB64: string } }, string>('audio_decode_audo');
const activate = nativeCommand<Record<string, never>, null>('audio_session_activate');

/** One Opus packet (base64) as one PCM frame (base64). */
export const decodeAudo = (packetB64: string, call?: Call): Promise<string> => decode({ args: { packetB64 } }, call);

export const activateAudioSession = (call?: Call): Promise<null> => activate({}, call);

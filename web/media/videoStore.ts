// The picture figures of the session on screen, for every Part that reads them: frame
// statistics of the main surface, whether pictures were painted, the codec label, the JPEG
// lock, the H.264 promoted flag and the remote cursor. Reset when a session screen starts.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import type { CursorState } from './cursor';
import { h264AllowedFor, h264Decodable } from './h264Support';
import { emptyFrameStats, type FrameStats } from './jpegSink';
import type { VideoCodec } from './videoFrame';

export interface VideoState {
  stats: FrameStats;
  hasVideo: boolean;
  hasPipVideo: boolean;
  /** Codec of the last received picture; shown as "H264" or "JPEG". */
  codecLabel: VideoCodec;
  jpegLock: boolean;
  /** The switch to H.264 was made or found made (stream quality control owns it). */
  h264Promoted: boolean;
  cursor: CursorState | null;
}

export const initialVideoState = (): VideoState => ({
  stats: { ...emptyFrameStats },
  hasVideo: false,
  hasPipVideo: false,
  codecLabel: 'Jpeg',
  jpegLock: false,
  h264Promoted: false,
  cursor: null,
});

export const videoStore = createStore<VideoState>(initialVideoState);
export type VideoStore = typeof videoStore;

export function useVideoState<T>(selector: (s: VideoState) => T): T {
  return useStore(videoStore, selector);
}

export const setH264Promoted = (v: boolean): void => videoStore.setState({ h264Promoted: v });

/** "H264" or "JPEG", as the label is shown. */
export const codecLabelText = (c: VideoCodec): 'H264' | 'JPEG' => (c === 'H264' ? 'H264' : 'JPEG');

const userAgent = (): string => (typeof navigator === 'undefined' ? '' : navigator.userAgent);

/** H.264 may be asked for in the session on screen. */
export const h264Allowed = (): boolean => h264AllowedFor(videoStore.getState().jpegLock, userAgent(), h264Decodable());

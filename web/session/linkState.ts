// The link's own state, written only by the link's modules here (the run, the consent request, the
// receive path, the screen's commands), and the read-only view of it that features are handed.
import type { MutableRefObject } from 'react';
import type { PeerLink, SignalSender } from './peerLink';
import type { SignalingClient } from './signalingClient';
import type { AudioSinkLike, DisplayPref, FileReceiverLike, FileSenderLike, VideoSinkLike } from './sessionTypes';

type Ref<T> = MutableRefObject<T>;
/** A ref its reader may not set. */
export type ReadRef<T> = { readonly current: T };

/** The state of the link and of the screen's surfaces, one set per mounted screen (it outlives a run). */
export interface SessionRefs {
  sigRef: Ref<SignalingClient | null>;
  peerRef: Ref<PeerLink | null>;
  sessionIdRef: Ref<string | null>;
  localPubHexRef: Ref<string | null>;
  kexSentRef: Ref<boolean>;
  kexDoneRef: Ref<boolean>;
  chOpenRef: Ref<boolean>;
  offerAnsweredRef: Ref<boolean>;
  lastOfferAtRef: Ref<number>;
  confirmAcceptedRef: Ref<boolean>;
  confirmRequestIdRef: Ref<string | null>;
  audioEnabledRef: Ref<boolean>;
  displayPrefRef: Ref<DisplayPref>;
  sinkRef: Ref<VideoSinkLike | null>;
  pipSinkRef: Ref<VideoSinkLike | null>;
  audioRef: Ref<AudioSinkLike | null>;
  /** The files feature's sender and receiver; the link finishes and drops them with a run. */
  fileTxRef: Ref<FileSenderLike | null>;
  fileRxRef: Ref<FileReceiverLike | null>;
  canvasRef: Ref<HTMLCanvasElement | null>;
  pipCanvasRef: Ref<HTMLCanvasElement | null>;
  /** Time (ms since the epoch) of the last received picture of either surface. */
  lastVideoAtRef: Ref<number>;
}

export function makeLinkRefs(displayPref: DisplayPref): SessionRefs {
  const r = <T,>(v: T): Ref<T> => ({ current: v });
  return {
    sigRef: r(null),
    peerRef: r(null),
    sessionIdRef: r(null),
    localPubHexRef: r(null),
    kexSentRef: r(false),
    kexDoneRef: r(false),
    chOpenRef: r(false),
    offerAnsweredRef: r(false),
    lastOfferAtRef: r(0),
    confirmAcceptedRef: r(false),
    confirmRequestIdRef: r(null),
    audioEnabledRef: r(true),
    displayPrefRef: r(displayPref),
    sinkRef: r(null),
    pipSinkRef: r(null),
    audioRef: r(null),
    fileTxRef: r(null),
    fileRxRef: r(null),
    canvasRef: r(null),
    pipCanvasRef: r(null),
    lastVideoAtRef: r(0),
  };
}

/** What features may use of the peer link: its channels and figures, not its negotiation. */
export type PeerView = Pick<
  PeerLink,
  | 'send'
  | 'sendMedia'
  | 'sendSound'
  | 'bufferedAmount'
  | 'mediaBufferedAmount'
  | 'isOpen'
  | 'iceConnectionState'
  | 'connectionState'
  | 'iceTransportPolicy'
  | 'partials'
  | 'getStats'
  | 'getSelectedCandidateType'
>;

/** The link as features see it: every member reads the state in force. */
export interface LinkView {
  /** The end-to-end session id for native calls (null before the key pair). */
  readonly sessionId: string | null;
  readonly kexDone: boolean;
  /** "ctrl" is open. */
  readonly chOpen: boolean;
  /** The signalling client, as a sender of messages (null before it is made and after the run). */
  readonly signal: SignalSender | null;
  readonly peer: PeerView | null;
  /** Which surfaces the pictures go to. */
  readonly displayPref: DisplayPref;
  /** Audio playback on. */
  readonly audioEnabled: boolean;
  /** Time (ms since the epoch) of the last received picture of either surface. */
  readonly lastVideoAt: number;
}

export function linkView(r: SessionRefs): LinkView {
  return {
    get sessionId() {
      return r.sessionIdRef.current;
    },
    get kexDone() {
      return r.kexDoneRef.current;
    },
    get chOpen() {
      return r.chOpenRef.current;
    },
    get signal() {
      return r.sigRef.current;
    },
    get peer() {
      return r.peerRef.current;
    },
    get displayPref() {
      return r.displayPrefRef.current;
    },
    get audioEnabled() {
      return r.audioEnabledRef.current;
    },
    get lastVideoAt() {
      return r.lastVideoAtRef.current;
    },
  };
}

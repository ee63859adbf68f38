// Every whole message from the channels: decrypted by the native core, then dispatched on its tag.
// Decrypt calls may finish in any order (large frames are opened on a lane of their own): pictures
// of one tag reach their sink in arrival order, and every other record is handed on in the order it
// arrived on its channel.
import { errorText } from '../shared/lib/errorText';
import { parsePeerChat, PeerChatToasts } from './peerChat';
import { bytesToBase64 } from '../shared/base64';
import { isResumeRecord } from '../shared/files/recordKind';
import { routeVideoTag, type VideoTarget } from '../media/videoFrame';
import { DecryptErrors, OrderedLane, wireSeq, wireTag } from './linkRules';
import { PictureGate, type GateSlot } from './pictureGate';
import { PictureNumbering } from './pictureNumbering';
import { frameTrace } from './testHooks';
import type { SessionRefs } from './linkState';
import type { EntryRegistry } from './sessionContext';
import type { SessionSetters } from './sessionStore';
import type { ChatEntry } from './sessionTypes';
import type { OpenedFrame } from '../shared/platform/frameCommands';

export type Decrypted = OpenedFrame;

export interface ReceiveInputs {
  refs: SessionRefs;
  set: SessionSetters;
  entries: EntryRegistry;
  /** Opens one whole message (the native `e2e_decrypt_wire`). */
  decrypt(wire: Uint8Array): Promise<Decrypted>;
  now(): number;
  /** Whether the chat panel is open (no toast for a peer message then). */
  chatOpen?(): boolean;
  minFrameBytes?: number;
}

type VideoTag = 'VIDE' | 'VID2';

/** A sealed picture of a surface, from its arrival until it is opened. */
interface SealedPicture {
  bytes: Uint8Array;
  /** The sequence value it was sealed with (the peer numbers each tag's frames one by one). */
  seq: bigint;
  tag: VideoTag;
  target: VideoTarget;
  firstPieceAt: number;
  arrivedAt: number;
}

/** What a lane delivers in order: the opened frame, and for a picture its place in the gate. */
interface Opened {
  d: Decrypted;
  slot?: GateSlot;
  target?: VideoTarget;
  seq?: bigint;
  /** H.264 frames it replaced in the gate while the surface showed JPEG, delivered before it. */
  earlier?: Array<{ d: Decrypted; target: VideoTarget; seq: bigint }>;
}

const isJpegPlain = (plain: Uint8Array): boolean => plain.length > 2 && plain[1] === 0xff && plain[2] === 0xd8;
/** The place of a frame that was opened with the one that replaced it. */
const NO_PLACE: GateSlot = { toSink: () => () => {}, release: () => {} };

/** The channel a message came on ("ctrl", "media"); messages of unknown channels share one. */
export type ChannelName = string;
const MAX_CHAT = 50;
const stamp = () => performance.timeOrigin + performance.now();

export class ReceivePath {
  readonly errors = new DecryptErrors();
  /** Pictures in arrival order per tag. */
  private readonly lanes = new Map<string, OrderedLane<Opened>>();
  /** Every other record in arrival order per channel. */
  private readonly channels = new Map<ChannelName, OrderedLane<Opened>>();
  private readonly gates = new Map<VideoTag, PictureGate<SealedPicture>>();
  private readonly utf8 = new TextDecoder();
  /** Decrypt calls started and not yet settled (diagnostics). */
  inFlight = 0;
  private stopped = false;
  /** Whether the last picture of each surface was a JPEG (an H.264 stream needs every frame). */
  private readonly jpeg = new Map<string, boolean>();
  /** The sequence value of each tag's last picture delivered. */
  private readonly lastSeq = new Map<string, bigint>();
  /** Tags whose H.264 chain is broken (a frame missing): their delta frames wait for a key frame. */
  private readonly needsKey = new Set<string>();
  /** How the peer numbers the two tags' pictures, learned from every picture that arrives. */
  private readonly numbering = new PictureNumbering();
  private readonly chatToasts: PeerChatToasts;

  constructor(private readonly io: ReceiveInputs) {
    this.chatToasts = new PeerChatToasts(
      (t) => io.entries.call('showToast', t),
      () => io.now(),
      () => !io.chatOpen?.(),
    );
    for (const tag of ['VIDE', 'VID2'] as const) {
      this.lanes.set(tag, new OrderedLane((o) => this.dispatch(o)));
      this.gates.set(
        tag,
        new PictureGate<SealedPicture>(
          (p, slot, replaced) => this.openPicture(p, slot, replaced),
          undefined,
          (p) => this.io.entries.call('pictureSkipped', p.target),
        ),
      );
    }
  }

  /** JPEG pictures that waited for their surface and were let go unopened for newer ones. */
  get skipped(): number {
    let n = 0;
    for (const g of this.gates.values()) n += g.skipped;
    return n;
  }

  /** The run is over: decrypt calls still out are dropped when they settle. */
  stop(): void {
    this.stopped = true;
    this.chatToasts.stop();
    for (const g of this.gates.values()) g.clear();
  }

  /** One whole message; `firstPieceAt` is when its first piece arrived (ms since the epoch). */
  receive(bytes: Uint8Array, firstPieceAt = 0, channel: ChannelName = ''): void {
    if (this.stopped) return;
    const { refs } = this.io;
    const sessionId = refs.sessionIdRef.current;
    if (!refs.kexDoneRef.current || !sessionId) return;
    if (bytes.byteLength < (this.io.minFrameBytes ?? 24)) return;
    const tag = wireTag(bytes);
    if (tag === 'VIDE' || tag === 'VID2') {
      const seq = wireSeq(bytes);
      this.numbering.note(tag, seq);
      // Routed before it is opened: a picture the preference drops costs nothing.
      const target = routeVideoTag(tag, refs.displayPrefRef.current);
      if (!target) return;
      const gate = this.gates.get(tag)!;
      const arrivedAt = frameTrace() ? stamp() : 0;
      gate.arrive({ bytes, seq, tag, target, firstPieceAt, arrivedAt }, !this.jpeg.get(tag));
      return;
    }
    const lane = this.channelLane(channel);
    const slot = lane.take();
    void this.open(bytes).then((d) => lane.settle(slot, d && { d }));
  }

  private channelLane(channel: ChannelName): OrderedLane<Opened> {
    let lane = this.channels.get(channel);
    if (!lane) {
      lane = new OrderedLane((o) => this.dispatch(o));
      this.channels.set(channel, lane);
    }
    return lane;
  }

  private openPicture(p: SealedPicture, slot: GateSlot, replaced: SealedPicture[]): void {
    const lane = this.lanes.get(p.tag)!;
    const gate = this.gates.get(p.tag)!;
    const n = lane.take();
    this.openTraced(p).then(async (d) => {
      if (!d) {
        slot.release();
        gate.letGo(replaced);
        lane.settle(n, null);
        return;
      }
      // A JPEG picture paints over the ones it replaced; an H.264 frame needs them all before it.
      let earlier: Opened['earlier'];
      if (replaced.length && isJpegPlain(d.plain)) gate.letGo(replaced);
      else if (replaced.length) {
        const opened = await Promise.all(replaced.map((r) => this.openTraced(r)));
        earlier = [];
        opened.forEach((o, i) => o && earlier!.push({ d: o, target: replaced[i].target, seq: replaced[i].seq }));
      }
      lane.settle(n, { d, slot, target: p.target, seq: p.seq, earlier });
    });
  }

  /** Opens one sealed picture, with its stage times when pictures are traced. */
  private openTraced(p: SealedPicture): Promise<Decrypted | null> {
    const trace = frameTrace();
    const bridgeAt = trace ? stamp() : 0;
    return this.open(p.bytes).then((d) => {
      if (d && trace) {
        trace.push({ tag: d.tag, ptsMs: d.ptsMs, firstPieceAt: p.firstPieceAt, arrivedAt: p.arrivedAt, bridgeAt, openedAt: stamp() });
        if (trace.length > 20_000) trace.splice(0, trace.length - 20_000);
      }
      return d;
    });
  }

  /** One decrypt call: the opened frame, or null after a failure (counted) or after the run ended. */
  private open(bytes: Uint8Array): Promise<Decrypted | null> {
    this.inFlight++;
    return this.io.decrypt(bytes).then(
      (d) => {
        this.inFlight--;
        if (this.stopped) return null;
        // Only the decrypt error goes: the line may say something else by now.
        const shown = this.errors.success();
        if (shown) this.io.set.setErr((err) => (err === shown ? null : err));
        return d;
      },
      (e) => {
        this.inFlight--;
        if (this.stopped) return null;
        this.failed(errorText(e));
        return null;
      },
    );
  }

  private failed(error: string): void {
    const out = this.errors.failure(error, this.io.now());
    if (!out) return;
    if ('show' in out) this.io.set.setErr(out.show);
    else console.log(out.log);
  }

  private dispatch({ d, slot, target, seq, earlier }: Opened): void {
    for (const e of earlier ?? []) this.dispatch({ d: e.d, slot: NO_PLACE, target: e.target, seq: e.seq });
    const { refs, entries, set } = this.io;
    try {
      switch (d.tag) {
        case 'VIDE':
        case 'VID2': {
          const plain = d.plain;
          const jpeg = isJpegPlain(plain);
          this.jpeg.set(d.tag, jpeg);
          // a plaintext without a picture behind the flag byte is no picture
          if (plain.length <= 1 || !target || !slot) {
            slot?.release();
            return;
          }
          if (!jpeg && seq !== undefined && !this.chainHolds(d.tag, seq, plain[0] !== 0)) {
            slot.release();
            return;
          }
          refs.lastVideoAtRef.current = Date.now();
          const done = slot.toSink();
          if (!entries.has('pushVideoFrame')) return done();
          try {
            entries.call('pushVideoFrame', target, plain, d.ptsMs, done);
          } catch (e) {
            done();
            throw e;
          }
          return;
        }
        case 'CHAT':
          return this.chat(d.plain);
        case 'AUDO': {
          if (!refs.audioEnabledRef.current) return;
          const player = refs.audioRef.current;
          if (!player) return;
          player.pushPcm(d.plain);
          set.setHasAudio(true);
          return;
        }
        case 'FILE': {
          const record = d.plain;
          if (isResumeRecord(record)) {
            const tx = entries.call('ensureFileTx');
            if (tx) void Promise.resolve(tx.handleResumeRecord(record)).catch(() => {});
          } else {
            void Promise.resolve(entries.call('driveNativeFileReceive', record)).catch(() => {});
          }
          return;
        }
        case 'CLIP':
          void Promise.resolve(entries.call('handleIncomingClip', bytesToBase64(d.plain))).catch(() => {});
          return;
        case 'CURS':
          try {
            entries.call('onRemoteCursor', d.plain);
          } catch {
            // cursor failures are ignored
          }
          return;
        case 'SSHD':
          try {
            const v = JSON.parse(this.utf8.decode(d.plain)) as { data?: unknown };
            if (typeof v?.data === 'string' && v.data) entries.call('onSshOutput', v.data);
          } catch {
            // not JSON: ignored
          }
          return;
        default:
          return;
      }
    } catch (e) {
      console.log(`[e2e] dispatch ${d.tag} failed: ${errorText(e)}`);
    }
  }

  // An H.264 delta frame refers to the frames before it: after a missing one (lost on the lossy
  // channel, or not opened) it would be decoded on the wrong pictures, so the deltas that follow
  // wait for the next key frame. With one counter for both tags the other tag's pictures fill
  // the gaps between two of this tag.
  private chainHolds(tag: string, seq: bigint, key: boolean): boolean {
    const last = this.lastSeq.get(tag);
    this.lastSeq.set(tag, seq);
    if (key) {
      this.needsKey.delete(tag);
      return true;
    }
    if (last !== undefined && (seq <= last || this.numbering.missingBetween(tag, last, seq) > 0)) this.needsKey.add(tag);
    return !this.needsKey.has(tag);
  }

  private chat(plain: Uint8Array): void {
    const entry: ChatEntry | null = parsePeerChat(plain);
    if (!entry) return;
    this.io.set.setChatMessages((list) => [...list, entry].slice(-MAX_CHAT));
    this.io.entries.call('appendChatHistory', entry);
    if (!this.io.chatOpen?.()) this.chatToasts.offer(entry.text);
  }

}

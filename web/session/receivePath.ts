// Every whole message from the channels: decrypted by the native core, then dispatched on its tag.
// Decrypt calls may finish in any order; pictures and audio of one tag reach their sink in arrival order.
import { errorText } from '../shared/lib/errorText';
import { base64ToBytes, bytesToBase64 } from '../shared/base64';
import { DecryptErrors, OrderedLane, wireTag } from './linkRules';
import { parsePeerChat, peerChatToast } from './peerChat';
import { frameTrace } from './testHooks';
import type { EntryRegistry, SessionRefs } from './sessionContext';
import type { SessionSetters } from './sessionStore';
import type { ChatEntry } from './sessionTypes';

export interface Decrypted {
  tag: string;
  plainB64: string;
  ptsMs: number;
}

export interface ReceiveInputs {
  refs: SessionRefs;
  set: SessionSetters;
  entries: EntryRegistry;
  decrypt(wireB64: string): Promise<Decrypted>;
  now(): number;
  /** Whether the chat panel is open (no toast for a peer message then). */
  chatOpen?(): boolean;
  minFrameBytes?: number;
}

const ORDERED_TAGS = ['VIDE', 'VID2', 'AUDO'] as const;
/**
 * JPEG pictures of one surface still being opened beyond which a new one is not opened at all: each
 * JPEG stands alone, so a page that falls behind skips pictures instead of falling further behind.
 */
export const MAX_JPEG_BACKLOG = 4;
const MAX_CHAT = 50;

export class ReceivePath {
  readonly errors = new DecryptErrors();
  private readonly lanes = new Map<string, OrderedLane<Decrypted>>();
  private readonly utf8 = new TextDecoder();
  /** Decrypt calls started and not yet settled (diagnostics). */
  inFlight = 0;
  /** JPEG pictures skipped because their surface was behind. */
  skipped = 0;
  private stopped = false;
  /** Whether the last picture of each surface was a JPEG (an H.264 stream needs every frame). */
  private readonly jpeg = new Map<string, boolean>();

  constructor(private readonly io: ReceiveInputs) {
    for (const tag of ORDERED_TAGS) this.lanes.set(tag, new OrderedLane((d) => this.dispatch(d)));
  }

  /** The run is over: decrypt calls still out are dropped when they settle. */
  stop(): void {
    this.stopped = true;
  }

  receive(bytes: Uint8Array): void {
    if (this.stopped) return;
    const { refs } = this.io;
    const sessionId = refs.sessionIdRef.current;
    if (!refs.kexDoneRef.current || !sessionId) return;
    if (bytes.byteLength < (this.io.minFrameBytes ?? 24)) return;
    const tag = wireTag(bytes);
    const lane = this.lanes.get(tag);
    if (lane && this.jpeg.get(tag) && lane.waiting >= MAX_JPEG_BACKLOG) {
      this.skipped++;
      return;
    }
    const slot = lane ? lane.take() : -1;
    this.inFlight++;
    const trace = lane ? frameTrace() : null;
    const arrivedAt = trace ? Date.now() : 0;
    this.io.decrypt(bytesToBase64(bytes)).then(
      (d) => {
        this.inFlight--;
        if (this.stopped) return;
        if (trace) {
          trace.push({ tag: d.tag, ptsMs: d.ptsMs, arrivedAt, openedAt: Date.now() });
          if (trace.length > 20_000) trace.splice(0, trace.length - 20_000);
        }
        if (this.errors.success()) this.io.set.setErr(null);
        if (lane) lane.settle(slot, d);
        else this.dispatch(d);
      },
      (e) => {
        this.inFlight--;
        if (this.stopped) return;
        lane?.settle(slot, null);
        this.failed(errorText(e));
      },
    );
  }

  private failed(error: string): void {
    const out = this.errors.failure(error, this.io.now());
    if (!out) return;
    if ('show' in out) this.io.set.setErr(out.show);
    else console.log(out.log);
  }

  private dispatch(d: Decrypted): void {
    const { refs, entries, set } = this.io;
    const pref = refs.displayPrefRef.current;
    try {
      switch (d.tag) {
        case 'VIDE':
        case 'VID2': {
          if (d.tag === 'VIDE' ? pref === 'secondary' : pref === 'primary') return;
          const plain = base64ToBytes(d.plainB64);
          this.jpeg.set(d.tag, plain.length > 2 && plain[1] === 0xff && plain[2] === 0xd8);
          // a plaintext without a picture behind the flag byte is no picture
          if (plain.length > 1) refs.lastVideoAtRef.current = Date.now();
          const target = d.tag === 'VIDE' || pref === 'secondary' ? 'main' : 'pip';
          entries.call('pushVideoFrame', target, plain, d.ptsMs);
          return;
        }
        case 'CHAT':
          return this.chat(d.plainB64);
        case 'AUDO': {
          if (!refs.audioEnabledRef.current) return;
          const player = refs.audioRef.current;
          if (!player) return;
          player.pushPcm(base64ToBytes(d.plainB64));
          set.setHasAudio(true);
          return;
        }
        case 'FILE': {
          const record = base64ToBytes(d.plainB64);
          if (record[0] === 4) {
            const tx = entries.call('ensureFileTx');
            if (tx) void Promise.resolve(tx.handleResumeRecord(record)).catch(() => {});
          } else {
            void Promise.resolve(entries.call('driveNativeFileReceive', record)).catch(() => {});
          }
          return;
        }
        case 'CLIP':
          void Promise.resolve(entries.call('handleIncomingClip', d.plainB64)).catch(() => {});
          return;
        case 'CURS':
          try {
            entries.call('onRemoteCursor', base64ToBytes(d.plainB64));
          } catch {
            // cursor failures are ignored
          }
          return;
        case 'SSHD':
          try {
            const v = JSON.parse(this.utf8.decode(base64ToBytes(d.plainB64))) as { data?: unknown };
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

  private chat(plainB64: string): void {
    const entry: ChatEntry | null = parsePeerChat(base64ToBytes(plainB64));
    if (!entry) return;
    this.io.set.setChatMessages((list) => [...list, entry].slice(-MAX_CHAT));
    this.io.entries.call('appendChatHistory', entry);
    if (!this.io.chatOpen?.()) this.io.entries.call('showToast', peerChatToast(entry.text));
  }

}

// Input from the controller: every whole message on "ctrl" opened for the session; INPT events
// counted, the first few logged, and where there is a bridge performed as its gestures, one at a
// time in arrival order whatever order their decrypts finish in.
import { decryptWire } from '../../shared/platform/frameCommands';
import { ControlledInputMapper, eventKind, gestureRecordJson, parseInputEvent } from './inputMapping';
import { bridgeFlag } from './nativeBridge';
import { roomTiming, type RoomView } from './roomView';
import type { ViewStore } from './viewStore';

/** Pointer events are logged as they are; keys and text only by kind and length. */
const POINTER_EVENTS = new Set(['MouseMove', 'MouseMoveRel', 'MouseDown', 'MouseUp', 'Wheel']);

export function inputLogText(text: string): string {
  const kind = eventKind(parseInputEvent(text));
  return POINTER_EVENTS.has(kind) ? text.slice(0, roomTiming.inputLogChars) : `${kind || '?'} len=${text.length}`;
}

export interface InputDeps {
  view: ViewStore<RoomView>;
  sessionId(): string | null;
  kexDone(): boolean;
  left(): boolean;
  log(text: string): void;
  now(): number;
}

export class InputReceiver {
  private readonly mapper: ControlledInputMapper;
  private inputLogLeft: number = roomTiming.inputLogBudget;
  private rx: Promise<void> = Promise.resolve();

  constructor(private readonly d: InputDeps) {
    this.mapper = new ControlledInputMapper(() => d.now());
  }

  onWire(bytes: Uint8Array): void {
    const sessionId = this.d.sessionId();
    if (!this.d.kexDone() || !sessionId || bytes.byteLength < roomTiming.minWireBytes) return;
    const opened = decryptWire(sessionId, bytes).catch(() => null);
    this.rx = this.rx
      .then(async () => {
        const frame = await opened;
        if (frame?.tag !== 'INPT' || this.d.left()) return;
        this.onInput(new TextDecoder().decode(frame.plain));
      })
      .catch(() => {});
  }

  private onInput(text: string): void {
    const { view } = this.d;
    view.set({ inputEvents: view.get().inputEvents + 1 });
    if (this.inputLogLeft > 0) {
      this.inputLogLeft--;
      this.d.log(`INPT ${inputLogText(text)}`);
    }
    // Gestures are performed by the bridge only; without one the event is counted and goes nowhere.
    const gesture = this.mapper.map(parseInputEvent(text));
    if (gesture && !this.d.left()) bridgeFlag('enqueueGesture', gestureRecordJson(gesture));
  }
}

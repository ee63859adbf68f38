// A Web Audio stand-in with a clock the test moves.

export interface ScheduledBuffer {
  at: number;
  samples: Float32Array;
}

export class FakeAudioContext {
  currentTime = 0;
  state: AudioContextState = 'running';
  readonly destination = {} as AudioDestinationNode;
  readonly scheduled: ScheduledBuffer[] = [];
  closed = 0;
  resumed = 0;
  processor: { onaudioprocess: ((ev: { inputBuffer: { getChannelData(i: number): Float32Array } }) => void) | null; disconnected: boolean } | null = null;

  constructor(readonly sampleRate: number) {}

  createBuffer(_channels: number, length: number, _rate: number) {
    const data = new Float32Array(length);
    return { length, getChannelData: () => data } as unknown as AudioBuffer;
  }

  createBufferSource() {
    const node = {
      buffer: null as AudioBuffer | null,
      connect: () => undefined,
      start: (at: number) => this.scheduled.push({ at, samples: node.buffer!.getChannelData(0) }),
    };
    return node as unknown as AudioBufferSourceNode;
  }

  createMediaStreamSource() {
    return { connect: () => undefined, disconnect: () => undefined } as unknown as MediaStreamAudioSourceNode;
  }

  createScriptProcessor() {
    const p = {
      onaudioprocess: null,
      disconnected: false,
      connect: () => undefined,
      disconnect: () => void (p.disconnected = true),
    };
    this.processor = p;
    return p as unknown as ScriptProcessorNode;
  }

  /** Runs the processor over one block of samples. */
  process(block: Float32Array): void {
    this.processor?.onaudioprocess?.({ inputBuffer: { getChannelData: () => block } });
  }

  resume(): Promise<void> {
    this.resumed++;
    this.state = 'running';
    return Promise.resolve();
  }

  close(): Promise<void> {
    this.closed++;
    this.state = 'closed';
    return Promise.resolve();
  }
}

// Sessions over an in-test relay: each test meets an agent and a controller in a room of its own;
// the relay and everything met are stopped after the file's tests.
import { after, before } from 'node:test';
import { Agent, type AgentOptions } from '../src/agent.ts';
import { startRelay, type Relay } from '../src/relay.ts';
import { TestController } from './controller.ts';

export interface Meeting {
  agent: Agent;
  controller: TestController;
  room: string;
}

export interface Rooms {
  /** The relay (there once the file's tests run). */
  readonly url: string;
  /** An agent with `defaults` and `opts`, and a controller, in a fresh room (or `room`). */
  meet(opts?: Partial<AgentOptions>, ctl?: { kexRoomId?: string }, room?: string): Meeting;
  /** A further controller in `room`. */
  join(room: string): TestController;
}

export function relayRooms(prefix: string, defaults: Partial<AgentOptions> = {}): Rooms {
  let relay: Relay | null = null;
  const cleanups: (() => void)[] = [];
  let n = 0;
  before(async () => {
    relay = await startRelay();
  });
  after(async () => {
    for (const c of cleanups) c();
    await relay?.close();
  });
  const url = () => {
    if (!relay) throw new Error('the relay starts before the tests');
    return relay.url;
  };
  return {
    get url() {
      return url();
    },
    meet(opts = {}, ctl = {}, room = `${prefix}-${++n}`) {
      const agent = new Agent({ signalingUrl: url(), room, verbose: false, ...defaults, ...opts }).start();
      const controller = new TestController(url(), room, ctl).connect();
      cleanups.push(() => agent.stop(), () => controller.close());
      return { agent, controller, room };
    },
    join(room) {
      const controller = new TestController(url(), room).connect();
      cleanups.push(() => controller.close());
      return controller;
    },
  };
}

/** Resolves once the controller's "ctrl" channel is open. */
export const opened = (c: TestController) =>
  new Promise<void>((resolve) => {
    if (c.ctrl.readyState === 'open') resolve();
    else c.ctrl.addEventListener('open', () => resolve());
  });

// The stand-in agent as a module: start one for a room, script it, read what it recorded.
export { Agent, type AgentOptions, type ConsentMode, type ConsentScript, type FrameEntry, type SendEntry, type SignalEntry } from './agent.ts';
export { DEFAULT_DISPLAYS, type Display } from './displays.ts';
export { startRelay, type Relay } from './relay.ts';
export { readPictureIndex, BAR_RGB } from './video/pattern.ts';
export { LoopCache, type StreamConfig } from './video/encode.ts';
export { startControlServer, type ControlServer } from './control.ts';

// The link figures and the agent's encoder figures of the session on screen, for every Part
// that reads them. Reset when a session screen starts.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { initialLinkFigures, type LinkFigures } from './linkScore';
import { normalizeStreamStats, type StreamStats } from './streamStats';

export interface LinkState {
  figures: LinkFigures;
  /** The last "stream-stats" record, or null before the first. */
  streamStats: StreamStats | null;
}

export const initialLinkState = (): LinkState => ({ figures: initialLinkFigures(), streamStats: null });

export const linkStore = createStore<LinkState>(initialLinkState);
export type LinkStore = typeof linkStore;

export function useLinkState<T>(selector: (s: LinkState) => T): T {
  return useStore(linkStore, selector);
}

export const resetLinkStore = (store: LinkStore = linkStore): void => store.setState(initialLinkState(), true);

/** A "stream-stats" payload from the agent: normalised and kept; nothing else happens. */
export function setStreamStats(payload: unknown, store: LinkStore = linkStore): StreamStats {
  const s = normalizeStreamStats(payload);
  store.setState({ streamStats: s });
  return s;
}

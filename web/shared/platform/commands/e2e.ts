// The key exchange and the link's counters. Sealing and opening frames: ../frameCommands.ts.
import { nativeCommand, type Call } from './nativeCommand';

export interface KexGenerated {
  sessionId: string;
  localPubkeyHex: string;
}

export type E2eRole = 'controller' | 'controlled';

export interface BandwidthStats {
  sentBytes: number;
  receivedBytes: number;
  totalBytes: number;
  sentMb: number;
  receivedMb: number;
  totalMb: number;
  mbPerMinute: number;
  elapsedSeconds: number;
}

const generate = nativeCommand<{ args: { roomId: string } }, KexGenerated>('e2e_kex_generate');
const derive = nativeCommand<{ args: { sessionId: string | null; peerPubkeyHex: string } }, null>('e2e_kex_derive');
const setRole = nativeCommand<{ args: { sessionId: string; role: E2eRole } }, null>('e2e_set_role');
const bandwidth = nativeCommand<{ sessionId: string }, BandwidthStats>('get_bandwidth_stats');

/** A new key pair of this side for the room, under a new session id. */
export const kexGenerate = (roomId: string, call?: Call): Promise<KexGenerated> => generate({ args: { roomId } }, call);

/** The session's keys from the peer's public key (64 hex digits). */
export const kexDerive = (sessionId: string | null, peerPubkeyHex: string, call?: Call): Promise<null> =>
  derive({ args: { sessionId, peerPubkeyHex } }, call);

export const e2eSetRole = (sessionId: string, role: E2eRole, call?: Call): Promise<null> =>
  setRole({ args: { sessionId, role } }, call);

export const bandwidthStats = (sessionId: string, call?: Call): Promise<BandwidthStats> => bandwidth({ sessionId }, call);

// The remote terminal: each command answers a sealed frame for the agent (base64).
import { nativeCommand, type Call } from './nativeCommand';

export interface SshConnectArgs {
  sessionId: string;
  host: string;
  port: number;
  username: string;
  authType: string;
  password?: string;
  privateKey?: string;
  hostFingerprint?: string;
}

export interface SshConnectResponse {
  sshSessionId: string;
  connectWireB64: string;
}

const connect = nativeCommand<{ args: SshConnectArgs }, SshConnectResponse>('terminal_ssh_connect');
const command = nativeCommand<{ args: { sessionId: string; cmd: string } }, string>('terminal_ssh_command');
const disconnect = nativeCommand<{ args: { sessionId: string } }, string>('terminal_ssh_disconnect');

export const sshConnect = (args: SshConnectArgs, call?: Call): Promise<SshConnectResponse> => connect({ args }, call);

export const sshCommand = (sessionId: string, cmd: string, call?: Call): Promise<string> =>
  command({ args: { sessionId, cmd } }, call);

export const sshDisconnect = (sessionId: string, call?: Call): Promise<string> => disconnect({ args: { sessionId } }, call);

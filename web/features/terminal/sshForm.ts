// The connect dialog's fields and what they make.
import { lookupKnownHost } from './knownHosts';
import { SSH_DEFAULT_PORT, type SshAuthType, type SshHostCandidate, type SshHostConfig } from './sshHosts';

export interface SshForm {
  name: string;
  host: string;
  port: string;
  username: string;
  authType: SshAuthType;
  password: string;
  privateKey: string;
  hostFingerprint: string;
}

export const EMPTY_SSH_FORM: SshForm = {
  name: '',
  host: '',
  port: String(SSH_DEFAULT_PORT),
  username: '',
  authType: 'password',
  password: '',
  privateKey: '',
  hostFingerprint: '',
};

/** Switching the authentication type clears the other type's secret. */
export function withAuthType(f: SshForm, authType: SshAuthType): SshForm {
  return authType === 'password' ? { ...f, authType, privateKey: '' } : { ...f, authType, password: '' };
}

export function candidateFromForm(f: SshForm): SshHostCandidate {
  const host = f.host.trim();
  const port = Number(f.port);
  const fp = f.hostFingerprint.trim() || (host && Number.isInteger(port) ? lookupKnownHost(host, port) : undefined);
  const c: SshHostCandidate = {
    name: f.name.trim() || `${host}:${port}`,
    host,
    port,
    username: f.username.trim(),
    authType: f.authType,
  };
  if (fp) c.hostFingerprint = fp;
  if (f.authType === 'password') c.password = f.password;
  else c.privateKey = f.privateKey;
  return c;
}

export function formFromHost(h: SshHostConfig): SshForm {
  const port = h.port || SSH_DEFAULT_PORT;
  return {
    name: h.name,
    host: h.host,
    port: String(port),
    username: h.username,
    authType: h.authType,
    password: h.authType === 'password' ? (h.password ?? '') : '',
    privateKey: h.authType === 'key' ? (h.privateKey ?? '') : '',
    hostFingerprint: h.hostFingerprint ?? lookupKnownHost(h.host, port) ?? '',
  };
}

export const hostLine = (h: SshHostConfig): string =>
  `${h.username}@${h.host}:${h.port} · ${h.authType === 'key' ? '密钥' : '密码'}`;

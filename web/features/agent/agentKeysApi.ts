// The service's agent-key endpoints.
import { api } from '../../shared/api/client';
import { currentOwner } from '../../shared/auth/accountKeys';
import { forgetAgentKey, rememberAgentKey } from './agentKeyVault';

export interface AgentKeyItem {
  id: string;
  label: string;
  prefix: string;
  revokedAt?: string | null;
  expiresAt?: string | null;
}

export interface IssuedAgentKey {
  id?: string;
  plaintext?: string;
  restricted?: boolean;
  /** Whether the text reached this phone's credential store. */
  stored: boolean;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const time = (v: unknown): string | null => (typeof v === 'string' && v ? v : null);

export async function listAgentKeys(): Promise<AgentKeyItem[]> {
  const answer = await api.get<{ items?: unknown } | null>('/api/agent-keys');
  const items = answer && Array.isArray(answer.items) ? answer.items : [];
  return items
    .filter((i): i is Record<string, unknown> => !!i && typeof i === 'object' && typeof (i as { id?: unknown }).id === 'string')
    .map((i) => ({ id: i.id as string, label: text(i.label), prefix: text(i.prefix), revokedAt: time(i.revokedAt), expiresAt: time(i.expiresAt) }));
}

/** Issues a key; its text is kept for the account that asked, whoever is signed in when it comes. */
export async function issueAgentKey(): Promise<IssuedAgentKey> {
  const owner = currentOwner();
  const a = (await api.post<Record<string, unknown> | null>('/api/agent-keys', { label: 'mobile', days: 90 })) ?? {};
  const out: IssuedAgentKey = {
    id: typeof a.id === 'string' ? a.id : undefined,
    plaintext: typeof a.plaintext === 'string' ? a.plaintext : undefined,
    restricted: a.restricted === true,
    stored: false,
  };
  if (out.id && out.plaintext) out.stored = await rememberAgentKey(out.id, out.plaintext, owner).catch(() => false);
  return out;
}

export async function revokeAgentKey(id: string): Promise<void> {
  const owner = currentOwner();
  await api.delete('/api/agent-keys/' + encodeURIComponent(id));
  await forgetAgentKey(id, owner);
}

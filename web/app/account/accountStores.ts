// What this phone keeps for an account rather than for itself, and what older versions kept of it
// for whoever was signed in.
import { adoptLegacyEntry, storedOwner } from '../../shared/auth/accountKeys';
import { SELF_DEVICE_KEY } from '../../shared/device/identity';
import { adoptLegacyReceivedFiles } from '../../shared/files/receivedBy';
import { removeKey } from '../../shared/lib/storage';
import { FILE_ERROR_LOG_KEY } from '../../shared/settings/fileErrorLog';
import { AGENT_KEY_VAULT, adoptLegacyAgentKeyVault } from '../../features/agent/agentKeyVault';
import { adoptLegacyChatHistories } from '../../features/chat/chatHistory';
import { HISTORY_KEY } from '../../features/files/fileLog';
import { KNOWN_HOSTS_KEY } from '../../features/terminal/knownHosts';
import { adoptLegacySshSecrets, SSH_CONFIGS_KEY, SSH_SECRETS_ENTRY } from '../../features/terminal/sshHosts';
import { SCANNED_DEVICES_KEY } from '../assist/scannedDevices';
import { WOL_BINDINGS_KEY, WOL_RECORDS_KEY } from '../devices/wol';
import { HIDDEN_FILES_KEY } from '../files/receivedFiles';
import { LAST_VIEWED_KEY } from '../messages/notifications';
import { ORDER_HISTORY_KEY } from './orders';

/** Stores kept per account, each account in its own entry under the base. */
export const ACCOUNT_STORE_BASES = [
  ORDER_HISTORY_KEY,
  HIDDEN_FILES_KEY,
  FILE_ERROR_LOG_KEY,
  HISTORY_KEY,
  LAST_VIEWED_KEY,
  SCANNED_DEVICES_KEY,
  WOL_RECORDS_KEY,
  WOL_BINDINGS_KEY,
  SSH_CONFIGS_KEY,
  KNOWN_HOSTS_KEY,
  // copies of credential-store entries that older versions kept in local storage
  SSH_SECRETS_ENTRY,
  AGENT_KEY_VAULT,
] as const;

/**
 * Once at start, before anyone signs in or out: each older shared entry goes to the account still
 * signed in from that version, or away when nobody is; so do chat histories without an owner and this
 * phone's id in that account.
 * The credential-store entries follow (saved SSH secrets with the hosts that name them); answers
 * when they have.
 */
export function adoptLegacyAccountStores(): Promise<void> {
  const owner = storedOwner();
  for (const base of ACCOUNT_STORE_BASES) adoptLegacyEntry(base, owner);
  if (owner === 'anon') removeKey(SELF_DEVICE_KEY);
  adoptLegacyReceivedFiles(owner);
  adoptLegacyChatHistories(owner);
  return Promise.all([adoptLegacySshSecrets(), adoptLegacyAgentKeyVault(owner)]).then(() => {});
}

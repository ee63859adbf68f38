/*
 * Seals file and SSH payloads through SessionStore::seal, each on its own channel, and hands back
 * the frame text from the result. Store errors pass through unchanged.
 */
#include "e2e.h"

#include "log.h"

namespace tv {

E2eResult<std::string> encrypt_file_record(SessionStore& store, std::string_view session_id,
                                           std::span<const std::uint8_t> record) {
  // Only the record's length is logged, not its content. The counter follows after sealing, since
  // the store assigns it there.
  log::out("[E2E] encrypt_file_record session=" + log::text(session_id) +
           " record_len=" + std::to_string(record.size()));
  auto r = store.seal(session_id, SealRequest{Channel::File, wire::kFile, std::nullopt, record});
  if (!r) return std::unexpected(r.error());
  log::out("[E2E] encrypt_file_record done seq=" + std::to_string(r->counter));
  return std::move(r->frame_b64);
}

E2eResult<std::string> encrypt_ssh_record(SessionStore& store, std::string_view session_id, const wire::Tag& tag,
                                          std::span<const std::uint8_t> plaintext) {
  // The SSH tags share one counter; any other tag under it could repeat another channel's nonce.
  if (tag != wire::kSshConnect && tag != wire::kSshData && tag != wire::kSshEnd) {
    return std::unexpected(E2eError::crypto("ssh tag must be SSHC, SSHD or SSHE"));
  }
  auto r = store.seal(session_id, SealRequest{Channel::Ssh, tag, std::nullopt, plaintext});
  if (!r) return std::unexpected(r.error());
  return std::move(r->frame_b64);
}

}  // namespace tv

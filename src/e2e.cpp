#include "src/e2e.h"

#include "src/base/log.h"

namespace tv {

E2eResult<std::string> encrypt_file_record(SessionStore& store, std::string_view session_id,
                                           std::span<const std::uint8_t> record, FrameForm form) {
  log::out("[E2E] encrypt_file_record session=" + log::text(session_id) +
           " record_len=" + std::to_string(record.size()));
  SealRequest req{Channel::File, wire::kFile, std::nullopt, record};
  req.form = form;
  auto r = store.seal(session_id, req);
  if (!r) return std::unexpected(r.error());
  log::out("[E2E] encrypt_file_record done seq=" + std::to_string(r->counter));
  return std::move(r->frame);
}

E2eResult<std::string> encrypt_ssh_record(SessionStore& store, std::string_view session_id, const wire::Tag& tag,
                                          std::span<const std::uint8_t> plaintext) {
  // The SSH tags share one counter; any other tag under it could repeat another channel's nonce.
  if (tag != wire::kSshConnect && tag != wire::kSshData && tag != wire::kSshEnd) {
    return std::unexpected(E2eError::crypto("ssh tag must be SSHC, SSHD or SSHE"));
  }
  auto r = store.seal(session_id, SealRequest{Channel::Ssh, tag, std::nullopt, plaintext});
  if (!r) return std::unexpected(r.error());
  return std::move(r->frame);
}

}  // namespace tv

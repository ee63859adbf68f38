// The end-to-end module: sessions keyed by X25519 exchange, tagged frames for
// every payload, and the sealing operations the file and terminal modules use.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "apps/shared/src/wire_tags.h"
#include "src/command.h"
#include "src/e2e_error.h"
#include "src/e2e_store.h"

namespace tv {

// Seals a file-transfer record as a FILE frame (counter file_seq); answers it in base64
// (or in `form`).
// Takes the SessionStore lock itself: hold no other store's lock while calling.
E2eResult<std::string> encrypt_file_record(SessionStore& store, std::string_view session_id,
                                           std::span<const std::uint8_t> record, FrameForm form = FrameForm::Base64);

// Seals an SSH payload under SSHC, SSHD or SSHE (counter ssh_seq); answers it in base64.
// Takes the SessionStore lock itself: hold no other store's lock while calling.
E2eResult<std::string> encrypt_ssh_record(SessionStore& store, std::string_view session_id, const wire::Tag& tag,
                                          std::span<const std::uint8_t> plaintext);

std::span<const CommandSpec> e2e_commands();

}  // namespace tv

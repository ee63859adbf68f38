// Argument checks of the end-to-end commands that need no session.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/shared/src/crypto/crypto.h"
#include "src/base/record.h"
#include "src/e2e_error.h"

namespace tv::e2e {

inline constexpr std::size_t kVideoMaxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kClipImageMaxBytes = 8 * 1024 * 1024;

// 64 hexadecimal digits of either case -> 32 bytes.
E2eResult<crypto::Bytes32> decode_public_key_hex(std::string_view text);

// "controller" -> true, "controlled" -> false.
E2eResult<bool> parse_role(std::string_view role);

// True when `text` holds only Unicode white space (or nothing).
bool is_blank(std::string_view text);

// Strict base64 into `out`, starting at byte `offset` (the bytes before it are left for a header).
E2eResult<void> decode_b64(std::string_view text, std::vector<std::uint8_t>& out, std::size_t offset = 0);
// The same for a byte field: its text decoded, or its bytes as they are.
E2eResult<void> decode_b64(const ByteField& field, std::vector<std::uint8_t>& out, std::size_t offset = 0);

// The kind of an input event for the log: its single top-level key when that is a plain name.
std::string event_kind(std::string_view event_json, std::string* error);

}  // namespace tv::e2e

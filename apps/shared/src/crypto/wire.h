// The tagged frame: nonce (12), header (12, the associated data), ciphertext, 16-byte tag.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "apps/shared/src/crypto/crypto.h"

namespace tv::wire {

inline constexpr std::size_t kFrameOverhead = crypto::kNonceBytes + crypto::kHeaderBytes + crypto::kMacBytes;

// A failure with its display text.
struct WireError {
  std::string text;
};

struct Opened {
  std::vector<std::uint8_t> plaintext;
  std::uint64_t header = 0;
  Tag tag{};
};

// A frame of plaintext.size() + 40 bytes.
std::expected<std::vector<std::uint8_t>, WireError> encrypt_tagged(std::span<const std::uint8_t, 32> key,
                                                                   std::uint64_t seq, const Tag& tag,
                                                                   std::uint64_t header,
                                                                   std::span<const std::uint8_t> plaintext);

// Seals into `out`, which must hold plaintext.size() + 40 bytes.
std::expected<void, WireError> encrypt_tagged_into(std::span<const std::uint8_t, 32> key, std::uint64_t seq,
                                                   const Tag& tag, std::uint64_t header,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<std::uint8_t> out);

std::expected<Opened, WireError> parse_tagged(std::span<const std::uint8_t, 32> key,
                                              std::span<const std::uint8_t> frame);

}  // namespace tv::wire

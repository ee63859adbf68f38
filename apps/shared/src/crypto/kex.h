// X25519 key agreement and the session key derivation.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "apps/shared/src/crypto/crypto.h"

namespace tv::kex {

struct KexError {
  enum class Kind : std::uint8_t { Generate, PublicKey, PeerKeyLength, Agreement, Expand };
  Kind kind;
  std::size_t length = 0;  // PeerKeyLength: the length given
};
std::string to_string(const KexError& e);

// "telvane/v1/session/" followed by the room id.
std::string session_info(std::string_view room_id);

// An ephemeral key pair whose private half serves exactly one derivation.
class LocalKeyPair {
 public:
  static std::expected<LocalKeyPair, KexError> generate();
  // A pair from a fixed private key (known-answer tests); the key is clamped by X25519.
  static std::expected<LocalKeyPair, KexError> from_private(std::span<const std::uint8_t, 32> private_key);

  LocalKeyPair(LocalKeyPair&&) noexcept = default;
  LocalKeyPair& operator=(LocalKeyPair&&) noexcept = default;
  LocalKeyPair(const LocalKeyPair&) = delete;
  LocalKeyPair& operator=(const LocalKeyPair&) = delete;

  const crypto::Bytes32& public_key() const { return public_; }

  // Consumes the pair whatever the outcome: the private key is wiped before this returns.
  std::expected<crypto::SecretKey, KexError> derive_session_key(std::span<const std::uint8_t> peer_public,
                                                                std::string_view room_id) &&;

 private:
  LocalKeyPair() = default;
  crypto::SecretKey private_;
  crypto::Bytes32 public_{};
  bool spent_ = false;
};

// X25519 shared secret into `out`; false for an all-zero result (a small-order peer key).
bool x25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> point,
            std::span<std::uint8_t, 32> out);

}  // namespace tv::kex

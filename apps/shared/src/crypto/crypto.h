// Primitives both ends of a session share: the frame nonce, SHA-256, HKDF-SHA256,
// and a 32-byte secret that wipes itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "apps/shared/src/wire_tags.h"

namespace tv::crypto {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kHeaderBytes = 12;
inline constexpr std::size_t kMacBytes = 16;

using Bytes32 = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

// The frame cipher's failures.
enum class CryptoError : std::uint8_t { Encrypt, Decrypt };
std::string_view to_string(CryptoError e);

// Initialises the library once (it picks its fastest code); false when it cannot start.
bool ensure_init();

// Overwrites `bytes` with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);

// 32 secret bytes, wiped when destroyed or overwritten. Copies are explicit.
class SecretKey {
 public:
  SecretKey() = default;
  explicit SecretKey(std::span<const std::uint8_t, kKeyBytes> bytes);
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& o) noexcept;
  SecretKey& operator=(SecretKey&& o) noexcept;
  ~SecretKey();

  std::span<const std::uint8_t, kKeyBytes> bytes() const { return bytes_; }
  std::span<std::uint8_t, kKeyBytes> mutable_bytes() { return bytes_; }

 private:
  Bytes32 bytes_{};
};

// Sequence value big-endian in bytes 0-7, the tag in bytes 8-11.
Nonce frame_nonce(std::uint64_t seq, const wire::Tag& tag);

Bytes32 sha256(std::span<const std::uint8_t> data);

// RFC 5869 over HMAC-SHA256. An empty salt means HashLen zero bytes.
void hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<std::uint8_t, 32> prk);
// Fills `out` (at most 255 × 32 bytes); false when the length is out of range.
bool hkdf_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// The first 4 bytes of SHA-256 of `key`, as 8 lowercase hex characters.
std::string key_fingerprint(std::span<const std::uint8_t> key);

}  // namespace tv::crypto

/*
 * Wraps libsodium for the hashing, key derivation, nonce layout and secret storage that key
 * agreement and the frame cipher build on. HKDF runs in two steps: hkdf_extract condenses input of
 * any length into a 32-byte key, and hkdf_expand stretches that key into the bytes wanted.
 * SecretKey has a single holder at a time, and the HMAC states and blocks used on the way are
 * zeroed before the functions return.
 */
#include "apps/shared/src/crypto/crypto.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "src/base/hex.h"

namespace tv::crypto {

std::string_view to_string(CryptoError e) {
  switch (e) {
    case CryptoError::Encrypt: return "encrypt failed";
    case CryptoError::Decrypt: return "decrypt failed (auth tag mismatch or tampered)";
  }
  return "decrypt failed (auth tag mismatch or tampered)";
}

bool ensure_init() {
  // The local static runs sodium_init once even when threads race here. The library answers 1 when
  // it was already initialised, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

SecretKey::SecretKey(std::span<const std::uint8_t, kKeyBytes> bytes) {
  std::memcpy(bytes_.data(), bytes.data(), kKeyBytes);
}

// Moving an array only copies it, so the source is wiped by hand.
SecretKey::SecretKey(SecretKey&& o) noexcept : bytes_(o.bytes_) { wipe(o.bytes_); }

SecretKey& SecretKey::operator=(SecretKey&& o) noexcept {
  // Without this test a self-move would wipe the key it had just assigned.
  if (this != &o) {
    bytes_ = o.bytes_;
    wipe(o.bytes_);
  }
  return *this;
}

SecretKey::~SecretKey() { wipe(bytes_); }

// A nonce must not repeat under one key, so callers must not reuse a seq with the same tag.
Nonce frame_nonce(std::uint64_t seq, const wire::Tag& tag) {
  Nonce n{};
  for (int i = 0; i < 8; ++i) n[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  std::memcpy(n.data() + 8, tag.data(), 4);
  return n;
}

namespace {

// libsodium declares its pointers non-null even for empty inputs.
const std::uint8_t* nonnull(std::span<const std::uint8_t> s) {
  static const std::uint8_t kEmpty = 0;
  return s.empty() ? &kEmpty : s.data();
}

}  // namespace

Bytes32 sha256(std::span<const std::uint8_t> data) {
  Bytes32 out{};
  crypto_hash_sha256(out.data(), nonnull(data), data.size());
  return out;
}

void hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                  std::span<std::uint8_t, 32> prk) {
  // HMAC pads its key with zeros, so an empty salt is the same as HashLen zero bytes.
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, nonnull(salt), salt.size());
  crypto_auth_hmacsha256_update(&st, nonnull(ikm), ikm.size());
  crypto_auth_hmacsha256_final(&st, prk.data());
  sodium_memzero(&st, sizeof st);
}

bool hkdf_expand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  constexpr std::size_t kHash = crypto_auth_hmacsha256_BYTES;
  // The block counter is one byte and starts at 1, so it can number 255 blocks, 8160 bytes; a
  // longer request would wrap it and repeat counter values.
  if (out.size() > 255 * kHash) return false;
  std::uint8_t t[kHash];
  std::size_t done = 0;
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, nonnull(prk), prk.size());
    // The first block has no predecessor; each later one also covers the block before it.
    if (counter > 1) crypto_auth_hmacsha256_update(&st, t, kHash);
    crypto_auth_hmacsha256_update(&st, nonnull(info), info.size());
    crypto_auth_hmacsha256_update(&st, &counter, 1);
    crypto_auth_hmacsha256_final(&st, t);
    sodium_memzero(&st, sizeof st);
    // The last block may be cut: 40 bytes of output take 32 from the first block and 8 from the
    // second.
    std::size_t n = std::min(kHash, out.size() - done);
    std::memcpy(out.data() + done, t, n);
    done += n;
  }
  sodium_memzero(t, sizeof t);
  return true;
}

std::string key_fingerprint(std::span<const std::uint8_t> key) {
  Bytes32 digest = sha256(key);
  return hex::encode(std::span(digest).first(4));
}

}  // namespace tv::crypto

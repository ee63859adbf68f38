/*
 * Makes an X25519 key pair and turns it, with the peer's public key and a room id, into a 32-byte
 * session key. A random or given scalar goes through from_private, which computes the public half.
 * derive_session_key then runs agreement, extract and expand in that order, and a failure at any
 * step yields a KexError and no key. The room id enters the expand step, so both ends must pass
 * the same one to get the same key.
 */
#include "apps/shared/src/crypto/kex.h"

#include <sodium.h>

namespace tv::kex {

std::string to_string(const KexError& e) {
  switch (e.kind) {
    case KexError::Kind::Generate: return "local key generation failed";
    case KexError::Kind::PublicKey: return "local public key materialization failed";
    case KexError::Kind::PeerKeyLength:
      return "peer public key invalid (expected 32B X25519, got " + std::to_string(e.length) + "B)";
    case KexError::Kind::Agreement: return "ecdh agreement failed (peer key likely invalid point)";
    case KexError::Kind::Expand: return "hkdf expand failed";
  }
  return "hkdf expand failed";
}

std::string session_info(std::string_view room_id) {
  std::string info = "telvane/v1/session/";
  info += room_id;
  return info;
}

bool x25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> point,
            std::span<std::uint8_t, 32> out) {
  // libsodium refuses an all-zero shared secret.
  return crypto_scalarmult(out.data(), scalar.data(), point.data()) == 0;
}

std::expected<LocalKeyPair, KexError> LocalKeyPair::from_private(std::span<const std::uint8_t, 32> private_key) {
  if (!crypto::ensure_init()) return std::unexpected(KexError{KexError::Kind::Generate});
  LocalKeyPair pair;
  pair.private_ = crypto::SecretKey(private_key);
  if (crypto_scalarmult_base(pair.public_.data(), pair.private_.bytes().data()) != 0) {
    return std::unexpected(KexError{KexError::Kind::PublicKey});
  }
  return pair;
}

std::expected<LocalKeyPair, KexError> LocalKeyPair::generate() {
  // Checked before the scalar is drawn, because the random generator needs an initialised library.
  // from_private checks again since it can be called on its own.
  if (!crypto::ensure_init()) return std::unexpected(KexError{KexError::Kind::Generate});
  crypto::SecretKey scalar;
  randombytes_buf(scalar.mutable_bytes().data(), 32);
  return from_private(scalar.bytes());
}

std::expected<crypto::SecretKey, KexError> LocalKeyPair::derive_session_key(std::span<const std::uint8_t> peer_public,
                                                                            std::string_view room_id) && {
  // Whatever happens below, this pair cannot agree again.
  crypto::SecretKey scalar = std::move(private_);
  // The old flag is saved before it is set. A second call on this pair finds a wiped scalar in
  // private_, and the saved flag turns that into an Agreement error.
  bool was_spent = spent_;
  spent_ = true;
  // The length comes first, so a spent pair given 31 bytes reports PeerKeyLength. The first<32>()
  // below relies on this check.
  if (peer_public.size() != 32) return std::unexpected(KexError{KexError::Kind::PeerKeyLength, peer_public.size()});
  if (was_spent) return std::unexpected(KexError{KexError::Kind::Agreement});
  crypto::SecretKey shared;
  if (!x25519(scalar.bytes(), peer_public.first<32>(), shared.mutable_bytes())) {
    return std::unexpected(KexError{KexError::Kind::Agreement});
  }
  crypto::SecretKey prk;
  // Raw X25519 output is not uniformly random, so it is condensed into prk before it keys
  // anything. The intermediates are SecretKey objects, wiped on every return path.
  crypto::hkdf_extract({}, shared.bytes(), prk.mutable_bytes());
  std::string info = session_info(room_id);
  crypto::SecretKey key;
  if (!crypto::hkdf_expand(prk.bytes(), std::span(reinterpret_cast<const std::uint8_t*>(info.data()), info.size()),
                           key.mutable_bytes())) {
    return std::unexpected(KexError{KexError::Kind::Expand});
  }
  return key;
}

}  // namespace tv::kex

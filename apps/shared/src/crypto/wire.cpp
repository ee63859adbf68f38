/*
 * Seals and opens frames with the IETF form of ChaCha20-Poly1305. Sealing writes nonce, header
 * value and tag in front, then encrypts the plaintext behind them with header and tag as
 * associated data, so a change to either makes opening fail. Opening takes the nonce from the
 * frame itself and hands out plaintext, header and tag only once authentication has passed. No
 * state is kept between frames, so choosing sequence values that do not repeat under a key is up
 * to the caller.
 */
#include "apps/shared/src/crypto/wire.h"

#include <sodium.h>

#include <cstring>

namespace tv::wire {

namespace {

void put_be64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

std::uint64_t get_be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// An empty span may carry a null pointer, so the address of a static byte stands in; with length 0
// it is not read.
const std::uint8_t* nonnull(std::span<const std::uint8_t> s) {
  static const std::uint8_t kNothing = 0;
  return s.empty() ? &kNothing : s.data();
}

WireError decrypt_error() { return {"decrypt: " + std::string(crypto::to_string(crypto::CryptoError::Decrypt))}; }

}  // namespace

std::expected<void, WireError> encrypt_tagged_into(std::span<const std::uint8_t, 32> key, std::uint64_t seq,
                                                   const Tag& tag, std::uint64_t header,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<std::uint8_t> out) {
  auto failed = [] { return WireError{"encrypt_tagged: " + std::string(crypto::to_string(crypto::CryptoError::Encrypt))}; };
  // The size must match exactly, not merely suffice: 100 bytes of plaintext need 12 + 12 + 100 +
  // 16 = 140.
  if (out.size() != plaintext.size() + kFrameOverhead) return std::unexpected(failed());
  crypto::ensure_init();
  crypto::SecretKey working(key);
  crypto::Nonce nonce = crypto::frame_nonce(seq, tag);
  std::uint8_t* p = out.data();
  std::memcpy(p, nonce.data(), nonce.size());
  // Bytes 12 to 19 take the header value and 20 to 23 the tag. Both must be in place before the
  // encrypt call, which authenticates those twelve bytes straight from `out`.
  put_be64(p + 12, header);
  std::memcpy(p + 20, tag.data(), 4);
  unsigned long long sealed_len = 0;
  int rc = crypto_aead_chacha20poly1305_ietf_encrypt(p + 24, &sealed_len, nonnull(plaintext), plaintext.size(),
                                                     p + 12, crypto::kHeaderBytes, nullptr, nonce.data(),
                                                     working.bytes().data());
  if (rc != 0 || sealed_len != plaintext.size() + crypto::kMacBytes) return std::unexpected(failed());
  return {};
}

std::expected<std::vector<std::uint8_t>, WireError> encrypt_tagged(std::span<const std::uint8_t, 32> key,
                                                                   std::uint64_t seq, const Tag& tag,
                                                                   std::uint64_t header,
                                                                   std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(plaintext.size() + kFrameOverhead);
  if (auto r = encrypt_tagged_into(key, seq, tag, header, plaintext, out); !r) return std::unexpected(r.error());
  return out;
}

std::expected<Opened, WireError> parse_tagged(std::span<const std::uint8_t, 32> key,
                                              std::span<const std::uint8_t> frame) {
  constexpr std::size_t kPrefix = crypto::kNonceBytes + crypto::kHeaderBytes;
  // Under 24 bytes there is no full nonce and header. A frame of 24 to 39 bytes passes here but
  // fails the MAC length test below, with the same error text as a failed authentication.
  if (frame.size() < kPrefix) return std::unexpected(WireError{"wire too short"});
  crypto::ensure_init();
  crypto::SecretKey working(key);
  const std::uint8_t* p = frame.data();
  std::span<const std::uint8_t> sealed = frame.subspan(kPrefix);
  if (sealed.size() < crypto::kMacBytes) return std::unexpected(decrypt_error());
  Opened opened;
  // The test above keeps this subtraction from wrapping; a 40-byte frame gives an empty plaintext.
  opened.plaintext.resize(sealed.size() - crypto::kMacBytes);
  unsigned long long plain_len = 0;
  std::uint8_t none = 0;
  // An empty vector's data() may be null, so the call gets a spare byte's address instead.
  std::uint8_t* m = opened.plaintext.empty() ? &none : opened.plaintext.data();
  int rc = crypto_aead_chacha20poly1305_ietf_decrypt(m, &plain_len, nullptr, sealed.data(),
                                                     sealed.size(), p + crypto::kNonceBytes, crypto::kHeaderBytes,
                                                     p, working.bytes().data());
  if (rc != 0) {
    crypto::wipe(opened.plaintext);
    return std::unexpected(decrypt_error());
  }
  // Read only after authentication, so a caller is not given a header or tag that failed it.
  opened.header = get_be64(p + 12);
  std::memcpy(opened.tag.data(), p + 20, 4);
  return opened;
}

}  // namespace tv::wire

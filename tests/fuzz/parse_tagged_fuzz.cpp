// parse_tagged on arbitrary bytes, and the seal/open round trip on arbitrary plaintexts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/shared/src/crypto/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tv::crypto::Bytes32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::span<const std::uint8_t> in(data, size);

  // Arbitrary bytes almost never authenticate; when they fail, the text is one of two.
  auto opened = tv::wire::parse_tagged(key, in);
  if (!opened) {
    const auto& t = opened.error().text;
    if (t != "wire too short" && t != "decrypt: decrypt failed (auth tag mismatch or tampered)") std::abort();
    if ((size < 24) != (t == "wire too short")) std::abort();
  } else if (opened->plaintext.size() + 40 != size) {
    std::abort();
  }

  // Sealing the bytes as a plaintext opens back to them with the same header and tag.
  std::uint64_t seq = 0, header = 0;
  if (size >= 16) {
    std::memcpy(&seq, data, 8);
    std::memcpy(&header, data + 8, 8);
  }
  const tv::wire::Tag tag = size >= 4 ? tv::wire::Tag{data[0], data[1], data[2], data[3]} : tv::wire::kChat;
  auto frame = tv::wire::encrypt_tagged(key, seq, tag, header, in);
  if (!frame || frame->size() != size + 40) std::abort();
  auto back = tv::wire::parse_tagged(key, *frame);
  if (!back || back->header != header || back->tag != tag) std::abort();
  if (back->plaintext.size() != size || (size && std::memcmp(back->plaintext.data(), data, size) != 0)) std::abort();
  // One flipped bit anywhere is refused.
  if (size > 0) {
    auto bad = *frame;
    bad[data[0] % bad.size()] ^= static_cast<std::uint8_t>(1u << (data[size - 1] % 8));
    if (tv::wire::parse_tagged(key, bad)) std::abort();
  }
  return 0;
}

#include "src/base/hex.h"

#include <sodium.h>

namespace tv::hex {

std::string encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};  // libsodium takes no null pointers
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

bool decode(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  if (out.empty()) return true;
  std::size_t written = 0;
  // Without an end pointer, libsodium refuses text it cannot read to its end.
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, nullptr) != 0) return false;
  return written == out.size();
}

}  // namespace tv::hex

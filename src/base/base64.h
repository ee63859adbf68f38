// Standard base64 with padding, decoded strictly: canonical padding, zero
// trailing bits, no whitespace and no URL-safe symbols.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tv::base64 {

// The first problem the decoder found; to_string gives its description.
struct DecodeError {
  enum class Kind : std::uint8_t { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind;
  std::size_t offset = 0;  // InvalidByte, InvalidLastSymbol: offset; InvalidLength: length
  std::uint8_t byte = 0;
};

std::string to_string(const DecodeError& e);

std::string encode(std::span<const std::uint8_t> data);
void encode_append(std::string& out, std::span<const std::uint8_t> data);
inline std::string encode(std::string_view s) {
  return encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Decodes into `out` (replacing its contents); answers the first problem or nothing.
bool decode(std::string_view text, std::vector<std::uint8_t>& out, DecodeError* error);

// Decodes after the first `offset` bytes of `out`, which are kept (a header the caller
// writes there); on failure `out` is cleared.
bool decode_at(std::string_view text, std::vector<std::uint8_t>& out, std::size_t offset, DecodeError* error);

}  // namespace tv::base64

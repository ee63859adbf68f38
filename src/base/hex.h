// Hexadecimal text of bytes: lower-case digits out, either case in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tv::hex {

// Two lower-case digits per byte.
std::string encode(std::span<const std::uint8_t> bytes);

// Fills `out` from exactly 2 × out.size() hexadecimal digits of either case. Any other
// length or character answers false; `out` then holds nothing to rely on.
bool decode(std::string_view text, std::span<std::uint8_t> out);

}  // namespace tv::hex

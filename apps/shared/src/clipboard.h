// Clipboard records, the plaintext of CLIP frames; each runs to the end of the plaintext.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tv::clip {

inline constexpr std::uint8_t kTextRecord = 0x01;
inline constexpr std::uint8_t kImageRecord = 0x02;
using ImageFormat = std::array<std::uint8_t, 4>;
inline constexpr ImageFormat kPng = {'P', 'N', 'G', ' '};

// 0x01, then the text's bytes.
std::vector<std::uint8_t> build_text_record(std::string_view text);
// 0x02, the 4-byte format, then the image bytes.
std::vector<std::uint8_t> build_image_record(const ImageFormat& format, std::span<const std::uint8_t> image);

}  // namespace tv::clip

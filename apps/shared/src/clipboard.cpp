/*
 * Builds the plaintext records for clipboard frames: a type byte, for images the four format
 * bytes, then the payload unchanged. No length is stored, so the payload ends where the buffer
 * does.
 */
#include "apps/shared/src/clipboard.h"

#include <cstring>

namespace tv::clip {

std::vector<std::uint8_t> build_text_record(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() + 1);
  out[0] = kTextRecord;
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(out.data() + 1, text.data(), text.size());
  return out;
}

std::vector<std::uint8_t> build_image_record(const ImageFormat& format, std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> out(image.size() + 5);
  out[0] = kImageRecord;
  std::memcpy(out.data() + 1, format.data(), 4);
  if (!image.empty()) std::memcpy(out.data() + 5, image.data(), image.size());
  return out;
}

}  // namespace tv::clip

/*
 * Builds the chat payload, cutting its text to a byte limit without splitting a UTF-8 character.
 */
#include "apps/shared/src/wire_tags.h"

#include "src/base/json.h"

namespace tv::wire {

std::string_view cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[n] is the first byte left out; n steps back while that is a continuation byte. A one-byte
  // character followed by a three-byte one, with max 3, ends at n = 1.
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::string chat_message(std::string_view text, std::uint64_t ts_ms) {
  json::Writer w;
  w.begin_object();
  w.key("text");
  w.string(cut_utf8(text, kChatMaxBytes));
  w.key("ts");
  w.u64(ts_ms);
  w.end_object();
  return w.take();
}

}  // namespace tv::wire

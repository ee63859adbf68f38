// The four-byte tags that name the channel of every frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::wire {

using Tag = std::array<std::uint8_t, 4>;

constexpr Tag make_tag(const char (&s)[5]) {
  return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2]),
          static_cast<std::uint8_t>(s[3])};
}

inline constexpr Tag kChat = make_tag("CHAT");
inline constexpr Tag kClip = make_tag("CLIP");
inline constexpr Tag kInput = make_tag("INPT");
inline constexpr Tag kVideo = make_tag("VIDE");
inline constexpr Tag kVideo2 = make_tag("VID2");
inline constexpr Tag kAudio = make_tag("AUDO");
inline constexpr Tag kAudio2 = make_tag("AUD2");
inline constexpr Tag kFile = make_tag("FILE");
inline constexpr Tag kSshConnect = make_tag("SSHC");
inline constexpr Tag kSshData = make_tag("SSHD");
inline constexpr Tag kSshEnd = make_tag("SSHE");
inline constexpr Tag kCursor = make_tag("CURS");

inline std::string_view tag_text(const Tag& t) { return {reinterpret_cast<const char*>(t.data()), t.size()}; }

// ---- CHAT plaintext ----

inline constexpr std::size_t kChatMaxBytes = 8192;

// The longest prefix of valid UTF-8 `text` of at most `max` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t max);

// ChatMessage as compact JSON: {"text":...,"ts":...}, the text cut to kChatMaxBytes.
std::string chat_message(std::string_view text, std::uint64_t ts_ms);

}  // namespace tv::wire

// UTF-8 checks shared by the JSON reader, file names and texts from the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tv::utf8 {

// Length of the valid sequence at `s` (before `end`), or 0 when there is none. When
// `maximal` is given it receives the length of the longest prefix that could still have
// begun a valid sequence (at least 1): the run one replacement character stands for.
std::size_t sequence(const unsigned char* s, const unsigned char* end, std::size_t* maximal = nullptr);

inline std::size_t sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  return sequence(p, p + s.size());
}

bool valid(std::string_view s);
inline bool valid(std::span<const std::uint8_t> s) {
  return valid(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

// `s` with each maximal invalid run replaced by one U+FFFD.
std::string lossy(std::string_view s);

// The longest start of `s` of at most `max_bytes` bytes that does not end inside a
// character.
std::string_view cut(std::string_view s, std::size_t max_bytes);

// A character of the general category Cf (format): the bidirectional embeddings,
// overrides, isolates and marks, zero-width characters and the like, which change how
// a text reads without showing themselves.
bool format_control(char32_t c);

// `s` with each format character replaced by `with`; bytes that are not valid UTF-8
// stay as they are.
std::string replace_format_controls(std::string_view s, std::string_view with);

}  // namespace tv::utf8

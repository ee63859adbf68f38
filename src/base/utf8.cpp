/*
 * Checks, repairs, shortens and filters UTF-8 text. `sequence` judges one character at a time and
 * is the shared base: `valid` stops at its first refusal, `lossy` replaces what it refuses, and
 * `replace_format_controls` decodes what it accepts. `cut` looks only at continuation bits and so
 * relies on its input being valid already.
 */
#include "src/base/utf8.h"

namespace tv::utf8 {

// Answers the length of the character at `s`, or 0 if it is malformed or runs past `end`; `s` must
// be before `end`, since the first byte is read unchecked. `maximal` receives the length of the
// well-formed prefix, at least 1: for E2 82 41 the answer is 0 and `maximal` is 2.
std::size_t sequence(const unsigned char* s, const unsigned char* end, std::size_t* maximal) {
  std::size_t longest = 1;
  auto done = [&](std::size_t n) {
    if (maximal) *maximal = longest;
    return n;
  };
  unsigned char c = s[0];
  if (c < 0x80) return done(1);
  std::size_t n;
  // Bounds for the second byte alone, narrowed below for some lead bytes; later bytes take the
  // full 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return done(0);
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (s + k >= end) return done(0);
    unsigned char b = s[k];
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return done(0);
    longest = k + 1;
  }
  return done(n);
}

bool valid(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  auto end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t n = sequence(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  auto end = p + s.size();
  while (p < end) {
    std::size_t maximal = 1;
    std::size_t n = sequence(p, end, &maximal);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping the whole broken prefix gives one U+FFFD for it: E2 82 41 becomes U+FFFD and "A".
      // As `maximal` is at least 1, the loop always advances.
      p += maximal;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

std::string_view cut(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // `s[keep]` is the first byte dropped; while it is a continuation byte, the cut would split a
  // character. For 61 C3 A9 and a limit of 2, `keep` falls to 1.
  std::size_t keep = max_bytes;
  while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
  return s.substr(0, keep);
}

bool format_control(char32_t c) {
  struct Range {
    char32_t lo, hi;
  };
  // The Cf ranges of the Unicode character database.
  static constexpr Range kCf[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // Leaving at the first range above `c` needs the table in ascending order; a range added out of
  // order could be missed.
  for (const auto& r : kCf) {
    if (c < r.lo) return false;
    if (c <= r.hi) return true;
  }
  return false;
}

std::string replace_format_controls(std::string_view s, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  auto end = p + s.size();
  while (p < end) {
    std::size_t n = *p < 0x80 ? 1 : sequence(p, end);
    // ASCII and malformed bytes are copied one by one, so invalid input passes through unrepaired.
    if (n < 2) {
      out += static_cast<char>(*p++);
      continue;
    }
    // The lead byte's payload bits come first, then six per continuation byte: E2 80 8B gives 2,
    // 0x80, then 0x200B, which is replaced.
    char32_t c = n == 2 ? p[0] & 0x1F : n == 3 ? p[0] & 0x0F : p[0] & 0x07;
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3F);
    if (format_control(c)) out += with;
    else out.append(reinterpret_cast<const char*>(p), n);
    p += n;
  }
  return out;
}

}  // namespace tv::utf8

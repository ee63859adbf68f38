#include "src/base/utf8.h"

namespace tv::utf8 {

std::size_t sequence(const unsigned char* s, const unsigned char* end, std::size_t* maximal) {
  std::size_t longest = 1;
  auto done = [&](std::size_t n) {
    if (maximal) *maximal = longest;
    return n;
  };
  unsigned char c = s[0];
  if (c < 0x80) return done(1);
  std::size_t n;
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
      p += maximal;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

}  // namespace tv::utf8

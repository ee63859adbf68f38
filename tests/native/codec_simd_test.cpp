// The vector paths of base64 and the JSON string scanners against plain reference code,
// on inputs long enough to reach them, with the interesting byte at every offset.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "src/base/base64.h"
#include "src/base/json.h"

namespace tv {
namespace {

// Compares base64 and JSON string handling with simple byte-by-byte versions written here, then
// checks that bad bytes are refused wherever they stand. reference_encode and reference_quote
// supply the expected text, and the library's own decoder and parser must turn it back into the
// input. The random data comes from generators with fixed seeds, so a failure repeats on the next
// run. This alphabet is both the reference's lookup table and the test of which symbols are valid.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Up to three bytes are packed into 24 bits, first byte highest, and cut into four 6-bit indexes.
// Absent bytes count as zero and their symbols become '='. The single byte 0x41 gives 0x410000,
// indexes 16 and 16, and so "QQ==".
std::string reference_encode(const std::vector<std::uint8_t>& d) {
  std::string out;
  for (std::size_t i = 0; i < d.size(); i += 3) {
    std::uint32_t v = std::uint32_t{d[i]} << 16;
    if (i + 1 < d.size()) v |= std::uint32_t{d[i + 1]} << 8;
    if (i + 2 < d.size()) v |= d[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < d.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < d.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(CodecVectors, Base64MatchesTheReferenceAtEveryLength) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 700; ++n) {
    auto data = random_bytes(rng, n);
    std::string enc = base64::encode(data);
    ASSERT_EQ(enc, reference_encode(data)) << n;
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(base64::decode(enc, back, nullptr)) << n;
    ASSERT_EQ(back, data) << n;
    // Decoding starts at offset 2 of a vector of three, and the result must be exactly n + 2 long.
    // With n = 0 the vector therefore shrinks to two.
    std::vector<std::uint8_t> at = {9, 9, 9};
    ASSERT_TRUE(base64::decode_at(enc, at, 2, nullptr));
    ASSERT_EQ(at.size(), n + 2);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), at.begin() + 2));
  }
  // Every 6-bit value in every lane.
  std::vector<std::uint8_t> all(3 * 256);
  // 37 is odd, so 256 indexes in a row visit each byte value once. Adding i >> 8 keeps the three
  // runs from being equal: index 0 gives 0, index 256 gives 1.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
  EXPECT_EQ(base64::encode(all), reference_encode(all));
}

TEST(CodecVectors, Base64RefusesEveryForeignByteWhereverItStands) {
  std::mt19937 rng(11);
  // 300 is a multiple of three, so the text has no padding and any symbol of the alphabet may
  // stand at any position.
  const std::string valid = base64::encode(random_bytes(rng, 300));  // 400 symbols
  for (int b = 0; b < 256; ++b) {
    // '=' is not in the alphabet, so padding in the middle of the text is expected to fail like
    // any other foreign byte.
    bool in_alphabet = kAlphabet.find(static_cast<char>(b)) != std::string::npos;
    for (std::size_t pos : {0UL, 5UL, 31UL, 32UL, 33UL, 63UL, 100UL, 250UL, 355UL}) {
      std::string text = valid;
      text[pos] = static_cast<char>(b);
      std::vector<std::uint8_t> out;
      base64::DecodeError e{};
      bool ok = base64::decode(text, out, &e);
      ASSERT_EQ(ok, in_alphabet) << b << " at " << pos;
      if (!ok) {
        EXPECT_EQ(base64::to_string(e), "Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(pos) + ".");
        // Even a bad symbol at offset 355 must leave no decoded bytes behind.
        EXPECT_TRUE(out.empty());
      }
    }
  }
}

std::string reference_quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TEST(CodecVectors, JsonStringsWithTheSpecialByteAtEveryOffset) {
  // The zero byte needs the counted constructor, since a literal "\0" would convert to an empty
  // string.
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "\xC3\xA9",
                                  "\xE4\xB8\x96", "\xF0\x9F\x98\x80", " "};
  for (const auto& sp : specials) {
    // The growing prefix moves the special byte along, and the 40 bytes after it keep it away from
    // the end of the text.
    for (std::size_t pos = 0; pos < 70; ++pos) {
      std::string s(pos, 'a');
      s += sp;
      s += std::string(40, 'b');
      std::string quoted = json::quote(s);
      ASSERT_EQ(quoted, reference_quote(s)) << pos;
      auto doc = json::parse(quoted);
      ASSERT_TRUE(doc) << pos;
      EXPECT_EQ(doc->root().str, s) << pos;
    }
  }
  // Bytes the reader refuses, at every offset: a raw control byte, broken UTF-8.
  for (const std::string& bad : {std::string(1, '\x01'), std::string("\xC3"), std::string("\xFF"), std::string("\xED\xA0\x80")}) {
    for (std::size_t pos = 0; pos < 40; ++pos) {
      std::string text = "\"" + std::string(pos, 'a') + bad + std::string(20, 'b') + "\"";
      EXPECT_FALSE(json::parse(text)) << pos;
    }
  }
}

}  // namespace
}  // namespace tv

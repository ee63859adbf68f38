/*
 * Converts bytes to padded base64 text and back. Encoding takes three bytes at a time and looks up
 * its output two characters at once; one or two leftover bytes are finished by hand with padding.
 * Decoding runs in two passes: whole quads go through kTable, then the last symbols are taken one
 * by one, since padding may stand only there. It is strict: padding is required, and unused bits
 * in the last symbol must be zero.
 */
#include "base64.h"

#include <array>
#include <cstring>

namespace tv::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the symbol values 0 to 63 and has the top two bits set, which the quad test in
// decode_at relies on.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

// Two-symbol table for encoding: index is 12 bits, value is two characters.
struct PairTable {
  std::array<char, 8192> chars{};
  constexpr PairTable() {
    for (int n = 0; n < 4096; ++n) {
      // Entry 64, for example, holds "BA": 64 >> 6 is 1 and 64 & 63 is 0.
      chars[static_cast<std::size_t>(n) * 2] = kAlphabet[n >> 6];
      chars[static_cast<std::size_t>(n) * 2 + 1] = kAlphabet[n & 63];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

std::string to_string(const DecodeError& e) {
  switch (e.kind) {
    case DecodeError::Kind::InvalidByte:
      return "Invalid symbol " + std::to_string(e.byte) + ", offset " + std::to_string(e.offset) + ".";
    case DecodeError::Kind::InvalidLength:
      // For this kind decode_at puts the length of the whole text in `offset`, not a position.
      return "Invalid input length: " + std::to_string(e.offset);
    case DecodeError::Kind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(e.byte) + ", offset " + std::to_string(e.offset) + ".";
    case DecodeError::Kind::InvalidPadding:
      return "Invalid padding";
  }
  return "Invalid padding";
}

void encode_append(std::string& out, std::span<const std::uint8_t> data) {
  std::size_t n = data.size();
  std::size_t base = out.size();
  // Rounds up to whole quads: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. The writes below go
  // through `dst` and rely on this size.
  out.resize(base + (n + 2) / 3 * 4);
  char* dst = out.data() + base;
  const std::uint8_t* src = data.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
    std::memcpy(dst, &kPairs.chars[(v >> 12) * 2], 2);
    std::memcpy(dst + 2, &kPairs.chars[(v & 0xFFF) * 2], 2);
    dst += 4;
  }
  // The single byte 0x41 gives v = 0x410000, both symbols are 16, and the text is "QQ==".
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{src[i]} << 16;
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kPad;
    dst[3] = kPad;
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8);
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kPad;
  }
}

std::string encode(std::span<const std::uint8_t> data) {
  std::string out;
  encode_append(out, data);
  return out;
}

bool decode(std::string_view text, std::vector<std::uint8_t>& out, DecodeError* error) {
  return decode_at(text, out, 0, error);
}

// On success the first `offset` bytes of `out` stay and the decoded bytes follow them; on failure
// the whole vector is emptied, that prefix included. Error positions count from the start of
// `text`, and `error` may be null.
bool decode_at(std::string_view text, std::vector<std::uint8_t>& out, std::size_t offset, DecodeError* error) {
  auto fail = [&](DecodeError e) {
    if (error) *error = e;
    out.clear();
    return false;
  };
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t len = text.size();
  std::size_t rem = len % 4;
  // A single trailing symbol that is not in the alphabet (a line break, say) is reported as such.
  if (rem == 1) {
    unsigned char last = in[len - 1];
    // Runs before the quads are checked, so when the text also has an earlier bad symbol, this
    // trailing one is reported.
    if (last != kPad && kTable[last] == kInvalid) {
      return fail({DecodeError::Kind::InvalidByte, len - 1, last});
    }
  }
  // Every complete quad but the last is decoded here; the last may hold padding.
  std::size_t body = len - rem;
  // The table marks '=' as invalid, so a final quad such as "QQ==" has to be left to the suffix
  // loop.
  if (rem == 0 && body >= 4) body -= 4;
  // The extra 3 bytes are room for the largest tail; the resize at the end trims what was not
  // used.
  out.resize(offset + body / 4 * 3 + 3);
  std::uint8_t* dst = out.data() + offset;
  std::size_t i = 0;
  for (; i < body; i += 4) {
    std::uint32_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
    // Valid symbols leave the top two bits clear, so one test covers all four; the loop then finds
    // the first bad one.
    if ((a | b | c | d) == kInvalid || ((a | b | c | d) & 0xC0)) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (kTable[in[i + k]] == kInvalid) return fail({DecodeError::Kind::InvalidByte, i + k, in[i + k]});
      }
    }
    std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    dst[0] = static_cast<std::uint8_t>(v >> 16);
    dst[1] = static_cast<std::uint8_t>(v >> 8);
    dst[2] = static_cast<std::uint8_t>(v);
    dst += 3;
  }
  // The suffix: up to four symbols, possibly with padding.
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = i; k < len; ++k) {
    unsigned char ch = in[k];
    std::size_t index = k - i;
    if (ch == kPad) {
      if (index < 2) return fail({DecodeError::Kind::InvalidByte, k, ch});
      if (pads == 0) first_pad = index;
      ++pads;
      continue;
    }
    // Once padding has begun no symbol may follow: "QQ=A" is reported at its '=', offset 2.
    if (pads > 0) return fail({DecodeError::Kind::InvalidByte, i + first_pad, static_cast<std::uint8_t>(kPad)});
    std::uint8_t m = kTable[ch];
    if (m == kInvalid) return fail({DecodeError::Kind::InvalidByte, k, ch});
    last_symbol = ch;
    morsels[count++] = m;
  }
  if (len != 0 && count < 2) return fail({DecodeError::Kind::InvalidLength, i + count, 0});
  if ((pads + count) % 4 != 0) return fail({DecodeError::Kind::InvalidPadding, 0, 0});
  std::size_t tail_bytes = count * 6 / 8;
  std::uint32_t v = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                    (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // Covers the bits below the decoded bytes. "QQ==" gives v = 0x41000000 and passes with mask
  // 0x00FFFFFF; "QR==" gives 0x41100000, whose leftover bit is refused, so two texts cannot decode
  // to the same byte.
  std::uint32_t mask = tail_bytes == 0 ? ~0U : (~0U >> (tail_bytes * 8));
  if ((v & mask) != 0) {
    return fail({DecodeError::Kind::InvalidLastSymbol, i + count - 1, last_symbol});
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) *dst++ = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return true;
}

}  // namespace tv::base64

/*
 * Converts bytes to padded base64 and back, strictly: decoding accepts just the one text that
 * encoding would give. Both directions use AVX2 for the bulk when the processor has it, then a
 * scalar loop takes over at the index the vector code returns, so both must stop on whole groups
 * of three bytes or four symbols. Decoding keeps the last group apart, since only there may
 * padding stand. On failure the output is emptied and the error tells what was wrong.
 */
#include "src/base/base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define TV_BASE64_AVX2 1
#endif

namespace tv::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
      // Entry 0x123 splits into 4 and 35 and so holds Ej.
      chars[static_cast<std::size_t>(n) * 2] = kAlphabet[n >> 6];
      chars[static_cast<std::size_t>(n) * 2 + 1] = kAlphabet[n & 63];
    }
  }
};
constexpr PairTable kPairs;

#if TV_BASE64_AVX2

bool have_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

// Encodes 24-byte blocks while 32 input bytes are readable; answers the bytes consumed.
__attribute__((target("avx2"))) std::size_t encode_avx2(const std::uint8_t* src, std::size_t n, char* dst) {
  // Each 32-bit lane gets the three source bytes (b, a, c, b) of one output quad.
  const __m256i shuffle = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                           1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // Offsets from 6-bit values to the alphabet, by range: A-Z, a-z, 0-9 (ten entries), +, /.
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                           65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  std::size_t i = 0;
  // The second load ends at i + 28, which 32 readable bytes cover. Each round takes 24 bytes and
  // writes exactly 32 characters, so nothing lands past the sized output.
  for (; i + 32 <= n; i += 24, dst += 32) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 12));
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    in = _mm256_shuffle_epi8(in, shuffle);
    // The first and third symbols of each quad are masked out here and moved down by a high
    // multiply, which acts as a right shift by 10 and 6.
    __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00));
    __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    // The second and fourth move up by 4 and 8 with a low multiply, so the four values end in
    // separate bytes.
    __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0));
    __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    __m256i values = _mm256_or_si256(t1, t3);
    // The saturating subtract sends 0 to 51 to index 0, and 52 to 63 to indexes 1 to 12; the next
    // step adds one for values above 25. So 62 reaches slot 12, and 62 - 19 = 43 is the plus sign.
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    __m256i chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), chars);
  }
  return i;
}

// Decodes 32-symbol blocks of the alphabet while the output has 32 bytes of room (the
// caller guarantees it for `n` symbols less 44); stops before the first block holding
// any other byte and answers the symbols consumed. The scalar decoder goes on from there.
__attribute__((target("avx2"))) std::size_t decode_avx2(const unsigned char* src, std::size_t n, std::uint8_t* dst) {
  // Classification by low and high nibble: a symbol is valid when the two entries share no bit.
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Symbol to 6-bit value, by high nibble ('/' takes the slot before '+').
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                            0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  std::size_t i = 0;
  // With 44 symbols left the output has 33 + 3 bytes of room, enough for the 32-byte store of
  // which 24 count.
  for (; i + 44 <= n; i += 32, dst += 24) {
    __m256i symbols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    // The shift crosses byte borders, so the mask drops the neighbour's bits.
    __m256i hi = _mm256_and_si256(_mm256_srli_epi32(symbols, 4), nibble);
    __m256i lo = _mm256_and_si256(symbols, nibble);
    // The letter A has nibbles 4 and 1, entries 0x04 and 0x11, which share no bit. The pad sign
    // has 3 and 13, entries 0x02 and 0x1B, which do, so its block is left to the scalar code.
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lut_lo, lo), _mm256_shuffle_epi8(lut_hi, hi))) break;
    // Slash and plus share high nibble 2. The compare yields -1 for a slash, moving it to slot 1:
    // 47 + 16 = 63, while plus gives 43 + 19 = 62.
    __m256i slash = _mm256_cmpeq_epi8(symbols, _mm256_set1_epi8('/'));
    __m256i values = _mm256_add_epi8(symbols, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(slash, hi)));
    // Joins pairs as first * 64 + second, then the 12-bit halves as first * 4096 + second, leaving
    // 24 bits in each 32-bit lane.
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i bytes = _mm256_shuffle_epi8(words, pack);
    // Each half holds 12 bytes and then 4 zeros; this closes the gap so that the 24 bytes are
    // contiguous.
    bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), bytes);
  }
  return i;
}

#endif

}  // namespace

std::string to_string(const DecodeError& e) {
  switch (e.kind) {
    case DecodeError::Kind::InvalidByte:
      return "Invalid symbol " + std::to_string(e.byte) + ", offset " + std::to_string(e.offset) + ".";
    case DecodeError::Kind::InvalidLength:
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
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.resize(base + (n + 2) / 3 * 4);
  char* dst = out.data() + base;
  const std::uint8_t* src = data.data();
  std::size_t i = 0;
#if TV_BASE64_AVX2
  if (n >= 32 && have_avx2()) {
    i = encode_avx2(src, n, dst);
    dst += i / 3 * 4;
  }
#endif
  for (; i + 3 <= n; i += 3) {
    // Bytes 4D 61 6E make 0x4D616E; its halves 0x4D6 and 0x16E look up TW and Fu.
    std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
    std::memcpy(dst, &kPairs.chars[(v >> 12) * 2], 2);
    std::memcpy(dst + 2, &kPairs.chars[(v & 0xFFF) * 2], 2);
    dst += 4;
  }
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

bool decode_at(std::string_view text, std::vector<std::uint8_t>& out, std::size_t offset, DecodeError* error) {
  auto fail = [&](DecodeError e) {
    if (error) *error = e;
    // This drops the bytes before `offset` as well.
    out.clear();
    return false;
  };
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t len = text.size();
  std::size_t rem = len % 4;
  // A single trailing symbol that is not in the alphabet (a line break, say) is reported as such.
  if (rem == 1) {
    unsigned char last = in[len - 1];
    if (last != kPad && kTable[last] == kInvalid) {
      return fail({DecodeError::Kind::InvalidByte, len - 1, last});
    }
  }
  // Every complete quad but the last is decoded here; the last may hold padding.
  std::size_t body = len - rem;
  if (rem == 0 && body >= 4) body -= 4;
  // Room for the body and the at most three bytes of the suffix; the end of the method trims it.
  out.resize(offset + body / 4 * 3 + 3);
  std::uint8_t* dst = out.data() + offset;
  std::size_t i = 0;
#if TV_BASE64_AVX2
  if (body >= 44 && have_avx2()) {
    i = decode_avx2(in, body, dst);
    dst += i / 4 * 3;
  }
#endif
  for (; i < body; i += 4) {
    std::uint32_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
    // Valid values stay below 64, so one 0xFF shows in the top two bits of the union; the loop
    // then finds the first offender.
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
      // One symbol holds only six bits, so a byte needs two before padding can start.
      if (index < 2) return fail({DecodeError::Kind::InvalidByte, k, ch});
      if (pads == 0) first_pad = index;
      ++pads;
      continue;
    }
    // A symbol after padding puts the blame on the first pad: AA=A reports offset 2.
    if (pads > 0) return fail({DecodeError::Kind::InvalidByte, i + first_pad, static_cast<std::uint8_t>(kPad)});
    std::uint8_t m = kTable[ch];
    if (m == kInvalid) return fail({DecodeError::Kind::InvalidByte, k, ch});
    last_symbol = ch;
    morsels[count++] = m;
  }
  if (len != 0 && count < 2) return fail({DecodeError::Kind::InvalidLength, i + count, 0});
  // Padding is required: QQ alone has a count of 2 and fails here.
  if ((pads + count) % 4 != 0) return fail({DecodeError::Kind::InvalidPadding, 0, 0});
  std::size_t tail_bytes = count * 6 / 8;
  std::uint32_t v = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                    (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // The bits past the last whole byte must be zero. QQ== gives 0x41000000 and passes, while QR==
  // gives 0x41100000 and fails; otherwise both would decode to the same byte.
  std::uint32_t mask = tail_bytes == 0 ? ~0U : (~0U >> (tail_bytes * 8));
  if ((v & mask) != 0) {
    return fail({DecodeError::Kind::InvalidLastSymbol, i + count - 1, last_symbol});
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) *dst++ = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return true;
}

}  // namespace tv::base64

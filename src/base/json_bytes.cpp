#include "src/base/json_bytes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tv::json::detail {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

#if defined(__x86_64__)

// Masks of one 64-byte block (bit i for byte i), and at each byte the value of the
// digits just before it, read as a number of up to three digits.
struct Block {
  std::uint64_t comma = 0;
  std::uint64_t plain = 0;  // a digit or a comma
  std::uint64_t zero = 0;   // the digit 0
  std::uint64_t over = 0;   // the digits before the byte are a number above 255
  alignas(32) char value[64];
};

std::uint64_t mask16(__m128i m) { return static_cast<std::uint16_t>(_mm_movemask_epi8(m)); }

void scan_block_sse2(const char* block, Block& out) {
  const __m128i c0 = _mm_set1_epi8('0');
  auto digit_mask = [](__m128i b) {
    return _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(b, _mm_set1_epi8('9' + 1)));
  };
  auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  for (int k = 0; k < 4; ++k) {
    const char* at = block + 16 * k;
    const __m128i b = load(at), b1 = load(at - 1), b2 = load(at - 2), b3 = load(at - 3);
    const __m128i comma = _mm_cmpeq_epi8(b, _mm_set1_epi8(','));
    const __m128i d2 = digit_mask(b2);
    const __m128i ones = _mm_and_si128(_mm_sub_epi8(b1, c0), digit_mask(b1));
    const __m128i tens = _mm_and_si128(_mm_sub_epi8(b2, c0), d2);
    const __m128i hundreds = _mm_and_si128(_mm_and_si128(_mm_sub_epi8(b3, c0), digit_mask(b3)), d2);
    const __m128i tens2 = _mm_add_epi8(tens, tens);
    const __m128i tens8 = _mm_add_epi8(_mm_add_epi8(tens2, tens2), _mm_add_epi8(tens2, tens2));
    const __m128i low = _mm_add_epi8(_mm_add_epi8(tens8, tens2), ones);  // at most 99
    const __m128i one_hundred = _mm_cmpeq_epi8(hundreds, _mm_set1_epi8(1));
    const __m128i two_hundred = _mm_cmpeq_epi8(hundreds, _mm_set1_epi8(2));
    const __m128i high = _mm_or_si128(_mm_and_si128(one_hundred, _mm_set1_epi8(100)),
                                      _mm_and_si128(two_hundred, _mm_set1_epi8(static_cast<char>(200))));
    const __m128i over = _mm_or_si128(_mm_cmpgt_epi8(hundreds, _mm_set1_epi8(2)),
                                      _mm_and_si128(two_hundred, _mm_cmpgt_epi8(low, _mm_set1_epi8(55))));
    out.comma |= mask16(comma) << (16 * k);
    out.plain |= mask16(_mm_or_si128(comma, digit_mask(b))) << (16 * k);
    out.zero |= mask16(_mm_cmpeq_epi8(b, c0)) << (16 * k);
    out.over |= mask16(over) << (16 * k);
    _mm_store_si128(reinterpret_cast<__m128i*>(out.value + 16 * k), _mm_add_epi8(low, high));
  }
}

#define TV_AVX2 __attribute__((target("avx2"), always_inline)) inline

TV_AVX2 __m256i digit_mask256(__m256i b) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(b, _mm256_set1_epi8('0' - 1)),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), b));
}
TV_AVX2 __m256i load256(const char* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
TV_AVX2 std::uint64_t mask32(__m256i m) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(m)); }

__attribute__((target("avx2"))) void scan_block_avx2(const char* block, Block& out) {
  const __m256i c0 = _mm256_set1_epi8('0');
  for (int k = 0; k < 2; ++k) {
    const char* at = block + 32 * k;
    const __m256i b = load256(at), b1 = load256(at - 1), b2 = load256(at - 2), b3 = load256(at - 3);
    const __m256i comma = _mm256_cmpeq_epi8(b, _mm256_set1_epi8(','));
    const __m256i d2 = digit_mask256(b2);
    const __m256i ones = _mm256_and_si256(_mm256_sub_epi8(b1, c0), digit_mask256(b1));
    const __m256i tens = _mm256_and_si256(_mm256_sub_epi8(b2, c0), d2);
    const __m256i hundreds = _mm256_and_si256(_mm256_and_si256(_mm256_sub_epi8(b3, c0), digit_mask256(b3)), d2);
    const __m256i tens2 = _mm256_add_epi8(tens, tens);
    const __m256i tens8 = _mm256_add_epi8(_mm256_add_epi8(tens2, tens2), _mm256_add_epi8(tens2, tens2));
    const __m256i low = _mm256_add_epi8(_mm256_add_epi8(tens8, tens2), ones);
    const __m256i one_hundred = _mm256_cmpeq_epi8(hundreds, _mm256_set1_epi8(1));
    const __m256i two_hundred = _mm256_cmpeq_epi8(hundreds, _mm256_set1_epi8(2));
    const __m256i high = _mm256_or_si256(_mm256_and_si256(one_hundred, _mm256_set1_epi8(100)),
                                         _mm256_and_si256(two_hundred, _mm256_set1_epi8(static_cast<char>(200))));
    const __m256i over = _mm256_or_si256(_mm256_cmpgt_epi8(hundreds, _mm256_set1_epi8(2)),
                                         _mm256_and_si256(two_hundred, _mm256_cmpgt_epi8(low, _mm256_set1_epi8(55))));
    out.comma |= mask32(comma) << (32 * k);
    out.plain |= mask32(_mm256_or_si256(comma, digit_mask256(b))) << (32 * k);
    out.zero |= mask32(_mm256_cmpeq_epi8(b, c0)) << (32 * k);
    out.over |= mask32(over) << (32 * k);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.value + 32 * k), _mm256_add_epi8(low, high));
  }
}

using BlockScan = void (*)(const char*, Block&);

std::atomic<bool> g_baseline{false};

BlockScan block_scan() {
  static const BlockScan scan = __builtin_cpu_supports("avx2") ? scan_block_avx2 : scan_block_sse2;
  return g_baseline.load(std::memory_order_relaxed) ? scan_block_sse2 : scan;
}

// Whole blocks of digits and commas from `p` (the start of a number): each comma ends
// a number; the numbers' form (1 to 3 digits, no leading zero, at most 255) is checked
// on the block's masks, with carries for the bits of the block before. Answers where
// the scan stopped (the start of a number), or nullptr on a fault.
const char* scan_blocks(const char* text_begin, const char* p, const char* end, std::string& out) {
  if (p - text_begin < 3) return p;
  const BlockScan scan = block_scan();
  std::uint64_t carry_comma = 1;  // the '[' before the first number
  std::uint64_t carry_digit = 0;
  std::uint64_t carry_zero_start = 0;
  std::uint64_t fault = 0;
  for (const char* at = p; end - at >= 64; at += 64) {
    Block b;
    scan(at, b);
    if (b.plain != ~std::uint64_t{0}) break;
    const std::uint64_t digit = ~b.comma;
    const std::uint64_t start = (b.comma << 1) | carry_comma;
    const std::uint64_t zero_start = b.zero & start;
    fault |= b.comma & start;  // an empty element
    fault |= digit & ((digit << 1) | (carry_digit >> 63)) & ((digit << 2) | (carry_digit >> 62)) &
             ((digit << 3) | (carry_digit >> 61));                  // four digits in a row
    fault |= digit & ((zero_start << 1) | (carry_zero_start >> 63));  // a digit after a leading 0
    fault |= b.over & b.comma;                                      // above 255
    carry_comma = b.comma >> 63;
    carry_digit = digit;
    carry_zero_start = zero_start;
    std::uint64_t comma = b.comma;
    if (comma == 0) continue;
    p = at + (63 - __builtin_clzll(comma)) + 1;
    std::size_t n = out.size();
    out.resize(n + 64);
    char* dst = out.data() + n;
    do {
      *dst++ = b.value[__builtin_ctzll(comma)];
      comma &= comma - 1;
    } while (comma);
    out.resize(static_cast<std::size_t>(dst - out.data()));
  }
  return fault ? nullptr : p;
}

#endif

}  // namespace

void TEST_use_baseline_kernel(bool on) {
#if defined(__x86_64__)
  g_baseline = on;
#else
  (void)on;
#endif
}

namespace {
std::atomic<bool> g_off{false};
}  // namespace

void TEST_disable(bool on) { g_off = on; }

const char* scan_byte_array(const char* text_begin, const char* p, const char* end, std::string& out) {
  if (g_off.load(std::memory_order_relaxed)) return nullptr;
  out.reserve(std::min<std::size_t>(static_cast<std::size_t>(end - p) / 2 + 1, std::size_t{1} << 16));
#if defined(__x86_64__)
  p = scan_blocks(text_begin, p, end, out);
  if (!p) return nullptr;
#else
  (void)text_begin;
#endif
  for (;;) {
    // Fast steps: a number of 1 to 3 digits and its comma within the next four bytes.
    while (end - p >= 4) {
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      // High bit of each byte that is not an ASCII digit; the lowest one found is exact.
      const std::uint32_t nondigit = ((w + 0x46464646u) | (w - 0x30303030u) | w) & 0x80808080u;
      if (nondigit == 0) return nullptr;  // four or more digits
      const unsigned len = static_cast<unsigned>(__builtin_ctz(nondigit)) >> 3;
      if (len == 0 || p[len] != ',') break;
      const std::uint32_t d = (w - 0x30303030u) << (8 * (3 - len));
      const unsigned value = (d & 0xFF) * 100 + ((d >> 8) & 0xFF) * 10 + ((d >> 16) & 0xFF);
      const bool leading_zero = (w & 0xFF) == '0' && len > 1;
      if ((value > 255) | leading_zero) return nullptr;
      out += static_cast<char>(value);
      p += len + 1;
    }
    // One number with white space around it, or the last one.
    while (p != end && is_ws(*p)) ++p;
    if (p == end) return nullptr;
    unsigned value = static_cast<unsigned char>(*p) - '0';
    if (value > 9) return nullptr;
    ++p;
    if (value != 0) {
      for (int k = 0; k < 2 && p != end; ++k) {
        unsigned e = static_cast<unsigned char>(*p) - '0';
        if (e > 9) break;
        value = value * 10 + e;
        ++p;
      }
    }
    if (value > 255 || (p != end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E'))) {
      return nullptr;
    }
    out += static_cast<char>(value);
    while (p != end && is_ws(*p)) ++p;
    if (p == end) return nullptr;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p != ']') return nullptr;
    return p + 1;
  }
}

}  // namespace tv::json::detail

/*
 * Turns JSON text into a tree of values, and values back into text. A parse clears the document's
 * arena, works out a memory budget and runs a recursive-descent parser over the text. Strings in
 * the tree are views: of the input text, or of arena strings where escapes had to be decoded, so
 * the tree is usable only while both live. Parses made on a thread under a call budget draw on
 * that shared allowance. Byte strings can travel beside the text: the writer leaves a numbered
 * reference and sets the bytes aside, and a later attach step swaps such references in the parsed
 * tree for views of the bytes.
 */
#include "src/base/json.h"

#include "src/base/base64.h"
#include "src/base/json_bytes.h"
#include "src/base/utf8.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::json {

// Linear search over keys, which run parallel to items. With duplicate keys the first one in the
// text wins. The pointer leads into this value's own items, so it dies when they are changed.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (std::size_t n = 0; n < keys.size(); ++n) {
    if (keys[n] == key) return &items[n];
  }
  return nullptr;
}

namespace {

// Bounds the recursion, and so the stack. The root has depth 0, so 128 nested arrays or objects
// are accepted and the 129th is refused.
constexpr int kMaxDepth = 128;

// True when any byte of the word is '"', '\\', below 0x20 or above 0x7f.
inline bool word_needs_attention(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  // A zero byte borrows when 1 is subtracted, which sets its top bit, and ~x drops bytes whose top
  // bit was set already. The borrow may also flag a byte above a real zero, so the result tells
  // whether there is a match, not where.
  auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & high; };
  std::uint64_t quote = has_zero(w ^ (ones * '"'));
  std::uint64_t bslash = has_zero(w ^ (ones * '\\'));
  // The same borrow trick with 0x20 in place of 1: bytes below 0x20 wrap round and gain a top bit.
  std::uint64_t ctrl = (w - ones * 0x20) & ~w & high;
  return (quote | bslash | ctrl | (w & high)) != 0;
}

#if defined(__SSE2__)
// Bits of the 16 bytes at p that are '"', '\\' or below 0x20; with `high`, bytes above 0x7f too.
inline unsigned special_mask16(const char* p, bool high) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  __m128i bslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // SSE2 has no unsigned "less than" for bytes, and the signed one would take bytes above 0x7f for
  // negative. The minimum of a byte and 0x1F equals the byte exactly when it is 0x1F or less.
  __m128i ctrl = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, bslash), ctrl)));
  // movemask collects the top bit of each byte, so the raw input itself marks the bytes from 0x80
  // up.
  if (high) m |= static_cast<unsigned>(_mm_movemask_epi8(v));
  return m;
}
#endif

// Single-cursor parser: p_ moves forward through the text, and each parsing method returns false
// once fail() has recorded a problem, which callers pass straight up. After a failure the output
// tree may be half built.
class Parser {
 public:
  Parser(std::string_view text, std::vector<std::unique_ptr<std::string>>& arena, std::size_t budget)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), arena_(arena), budget_(budget) {}

  // Answers nothing on success, else the message. Only white space may follow the root value, so
  // "1 2" is refused with the offset of the 2.
  std::optional<std::string> run(Value& out) {
    skip_ws();
    if (!value(out, 0)) return err_;
    skip_ws();
    if (p_ != end_) {
      err_at_ = p_;
      return std::string("trailing characters");
    }
    return std::nullopt;
  }

  // Where the first problem was found.
  std::size_t error_offset() const { return static_cast<std::size_t>((err_at_ ? err_at_ : p_) - begin_); }
  // Bytes of the budget the tree has taken (what is live now, not the peak).
  std::size_t used() const { return used_; }

 private:
  const char* begin_;
  // Stays null until a problem is recorded; error_offset() then falls back to the cursor.
  const char* err_at_ = nullptr;
  const char* p_;
  const char* end_;
  // Holds decoded strings behind pointers, so that their characters, even those a short string
  // stores inline, keep their address when the vector grows and the tree's views stay valid.
  std::vector<std::unique_ptr<std::string>>& arena_;
  std::string err_;
  const std::size_t budget_;
  std::size_t used_ = 0;

  // Every allocation of the tree is charged before it is made; an old buffer stays
  // charged until its replacement exists, so the figure bounds the peak too.
  bool charge(std::size_t bytes) {
    if (bytes > budget_ - used_) return fail(kBudgetText.data());
    used_ += bytes;
    return true;
  }

  // Room for one more element of `v`, growing it by doubling.
  template <class V>
  bool room_for_one(V& v) {
    if (v.size() < v.capacity()) return true;
    constexpr std::size_t elem = sizeof(typename V::value_type);
    const std::size_t old_cap = v.capacity();
    const std::size_t cap = old_cap < 4 ? 4 : old_cap * 2;
    if (!charge(cap * elem)) return false;
    v.reserve(cap);
    used_ -= old_cap * elem;
    return true;
  }

  // Room for `n` more bytes in an owned string.
  bool room(std::string& s, std::size_t n) {
    if (s.capacity() - s.size() >= n) return true;
    const std::size_t old_cap = s.capacity();
    // Doubling keeps repeated appends cheap; the second figure wins when one append needs more.
    // With capacity 20, 18 bytes used and 10 wanted, the choice is between 40 and 28, so 40.
    const std::size_t cap = std::max(old_cap * 2, s.size() + n);
    if (!charge(cap)) return false;
    s.reserve(cap);
    used_ -= old_cap;
    return true;
  }

  // Keeps the first message and its position, so later failures on the way out cannot replace the
  // cause. Returns false so that callers can write "return fail(...)".
  bool fail(const char* what) {
    if (err_.empty()) {
      err_ = what;
      err_at_ = p_;
    }
    return false;
  }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The length is tested first, so memcmp stays inside the text. A mismatch leaves the cursor on
  // the word's first letter, which becomes the reported offset. What follows the word is left to
  // the caller: in "nullx" the x is refused there.
  bool literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) {
      return fail("expected value");
    }
    p_ += n;
    return true;
  }

  // Expects white space to be skipped already; the first byte alone decides which reader runs, and
  // that reader starts on this same byte.
  bool value(Value& v, int depth) {
    if (p_ == end_) return fail("EOF while parsing a value");
    switch (*p_) {
      case 'n':
        v.kind = Kind::Null;
        return literal("null", 4);
      case 't':
        v.kind = Kind::Bool;
        v.boolean = true;
        return literal("true", 4);
      case 'f':
        v.kind = Kind::Bool;
        v.boolean = false;
        return literal("false", 5);
      case '"':
        v.kind = Kind::String;
        return string(v.str);
      case '[':
        return array(v, depth);
      case '{':
        return object(v, depth);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(v);
        return fail("expected value");
    }
  }

  // A long array of plain integers 0 to 255, kept as bytes; false (nothing consumed)
  // for anything else, which the general path then reads or reports.
  bool packed_bytes(Value& v) {
    auto bytes = std::make_unique<std::string>();
    const char* after = detail::scan_byte_array(begin_, p_ + 1, end_, *bytes);
    if (!after || bytes->size() < Value::kPackedMin) return false;
    // At most one byte per two bytes of text; a budget fault here ends the parse (see array()).
    if (!room_for_one(arena_) || !charge(sizeof(std::string) + bytes->capacity())) return false;
    p_ = after;
    v.kind = Kind::Array;
    v.packed = true;
    // The view is taken before the pointer is moved into the arena; the string itself stays where
    // it is on the heap.
    v.str = *bytes;
    arena_.push_back(std::move(bytes));
    return true;
  }

  bool array(Value& v, int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    if (packed_bytes(v)) return true;
    // packed_bytes() answers false both for "not such an array" and for an exhausted budget. Only
    // the second sets err_, and it must stop the parse here.
    if (!err_.empty()) return false;
    v.kind = Kind::Array;
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (!room_for_one(v.items)) return false;
      // The element is made in place and filled through back(). That reference holds during the
      // recursion because nested calls grow the element's own vectors, not this one.
      v.items.emplace_back();
      if (!value(v.items.back(), depth + 1)) return false;
      skip_ws();
      if (p_ == end_) return fail("EOF while parsing a list");
      if (*p_ == ',') {
        // After a comma a value must follow, so "[1,]" fails with "expected value" at the bracket.
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  bool object(Value& v, int depth) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    v.kind = Kind::Object;
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (p_ == end_) return fail("EOF while parsing an object");
      if (*p_ != '"') return fail("key must be a string");
      std::string_view key;
      // The key goes through the same reader as string values, so escapes in it are decoded before
      // it is stored or compared.
      if (!string(key)) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return fail("expected `:`");
      ++p_;
      skip_ws();
      // Room in both vectors is secured before either is extended, which keeps them equal in
      // length: items[n] belongs to keys[n]. Duplicate keys are stored as they come.
      if (!room_for_one(v.keys) || !room_for_one(v.items)) return false;
      v.keys.push_back(key);
      v.items.emplace_back();
      if (!value(v.items.back(), depth + 1)) return false;
      skip_ws();
      if (p_ == end_) return fail("EOF while parsing an object");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four digits, highest first, so "20AC" gives 0x20AC. The cursor moves only when all four
  // are good, so an error points at the first digit.
  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return fail("EOF while parsing a string");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(p_[k]);
      if (h < 0) return fail("invalid escape");
      out = (out << 4) | static_cast<std::uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // Packs six bits into each continuation byte. U+20AC takes the three-byte form: E2, 82, AC. The
  // caller has already joined or refused surrogates, so none arrive here.
  static void put_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The quote that closes the string whose first backslash is at `p`, or nullptr.
  const char* closing_quote(const char* p) const {
    // A quote is escaped when an odd number of backslashes stands directly before it. One
    // backslash and a quote continues the search; two backslashes and a quote ends the string.
    // Counting stops at p, which is right because p starts at the first backslash and later sits
    // just past a quote.
    while (p != end_) {
      auto q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end_ - p)));
      if (!q) return nullptr;
      std::size_t backslashes = 0;
      while (q - backslashes > p && q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return q;
      p = q + 1;
    }
    return nullptr;
  }

  // Scans plain bytes until a quote or backslash; checks control bytes and UTF-8.
  bool scan_plain() {
    // Success leaves the cursor on the quote or backslash without consuming it; callers look at
    // that byte to decide what to do. Wide steps skip plain ASCII, and the byte-wise part below
    // handles whatever stopped them.
    for (;;) {
#if defined(__SSE2__)
      // Needs 16 bytes left, so the load does not read past the end of the text.
      while (end_ - p_ >= 16) {
        unsigned m = special_mask16(p_, true);
        if (m != 0) {
          // The lowest set bit is the first special byte: a mask of binary 1000 moves the cursor
          // by 3.
          p_ += __builtin_ctz(m);
          break;
        }
        p_ += 16;
      }
#endif
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        // The test does not tell which byte it was, so the code below steps on byte by byte and
        // retries the wide steps after each.
        if (word_needs_attention(w)) break;
        p_ += 8;
      }
      if (p_ == end_) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\') return true;
      if (c < 0x20) return fail("control character found while parsing a string");
      if (c < 0x80) {
        ++p_;
        continue;
      }
      std::size_t n = utf8::sequence(reinterpret_cast<const unsigned char*>(p_),
                               reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail("invalid unicode in string");
      p_ += n;
    }
  }

  // Without escapes the result is a view of the input and nothing is allocated. With escapes it is
  // a view of a decoded copy owned by the arena.
  bool string(std::string_view& out) {
    ++p_;  // opening quote
    const char* start = p_;
    if (!scan_plain()) return false;
    if (*p_ == '"') {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    // Escapes: build an owned copy, in one allocation as long as the encoded text (the
    // decoded one is never longer) when the closing quote can be found.
    const auto plain = static_cast<std::size_t>(p_ - start);
    const char* close = closing_quote(p_);
    const std::size_t room_needed = close ? static_cast<std::size_t>(close - start) : plain;
    if (!room_for_one(arena_) || !charge(sizeof(std::string) + room_needed)) return false;
    auto owned = std::make_unique<std::string>();
    owned->reserve(room_needed);
    used_ += owned->capacity() - room_needed;  // a short string's inline room, or rounding
    owned->append(start, plain);
    std::string& s = *owned;
    // Each round starts with the cursor on a quote or a backslash; scan_plain() guarantees that
    // both before the loop and at the end of each round.
    for (;;) {
      if (*p_ == '"') {
        ++p_;
        break;
      }
      // backslash
      ++p_;
      if (p_ == end_) return fail("EOF while parsing a string");
      char e = *p_++;
      if (!room(s, e == 'u' ? 4 : 1)) return false;
      switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          // Characters above U+FFFF are written as two escapes, high half first. A high half must
          // be followed at once by a low one, because half a pair has no valid UTF-8 form.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
              return fail("lone leading surrogate in hex escape");
            }
            p_ += 2;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone trailing surrogate in hex escape");
          }
          put_utf8(s, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
      const char* run = p_;
      if (!scan_plain()) return false;
      if (!room(s, static_cast<std::size_t>(p_ - run))) return false;
      s.append(run, static_cast<std::size_t>(p_ - run));
    }
    // Taken only when the string is complete, since further appending could move its characters.
    // The arena slot was reserved before decoding began, so the push below does not reallocate.
    out = s;
    arena_.push_back(std::move(owned));
    return true;
  }

  // First checks the JSON grammar by hand, as from_chars has its own rules, then converts exactly
  // the span that was checked.
  bool number(Value& v) {
    const char* start = p_;
    bool neg = false;
    if (*p_ == '-') {
      neg = true;
      ++p_;
    }
    if (p_ == end_) return fail("invalid number");
    // A leading zero ends the integer part, so "012" reads as 0 and the caller refuses the rest.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return fail("invalid number");
    }
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    v.kind = Kind::Number;
    if (!is_float) {
      // Plain integers stay exact: up to 18446744073709551615 unsigned, down to
      // -9223372036854775808 signed. One beyond either limit falls through and becomes a double.
      if (!neg) {
        auto r = std::from_chars(start, p_, v.u);
        if (r.ec == std::errc() && r.ptr == p_) {
          v.num = NumKind::Unsigned;
          return true;
        }
      } else {
        auto r = std::from_chars(start, p_, v.i);
        if (r.ec == std::errc() && r.ptr == p_) {
          v.num = NumKind::Signed;
          return true;
        }
      }
    }
    // Floats, and integers too large for 64 bits, read as doubles.
    auto r = std::from_chars(start, p_, v.f);
    // from_chars gives the same code for too large and too small and leaves the value unset, so
    // strtod tells them apart: 1e400 gives infinity and is refused, 1e-400 gives zero. It needs a
    // terminated string, hence the copy.
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is a parse error, as in common JSON readers; underflow rounds to zero.
      std::string tmp(start, p_);
      double d = std::strtod(tmp.c_str(), nullptr);
      if (std::isinf(d)) return fail("number out of range");
      v.f = d;
    } else if (r.ec != std::errc()) {
      return fail("invalid number");
    }
    v.num = NumKind::Float;
    return true;
  }
};

constexpr char kHex[] = "0123456789abcdef";

// JSON text is UTF-8: a run of bytes that is not is written as one U+FFFD.
void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  // Each round copies one run of plain ASCII in a single append, then deals with the byte that
  // ended it.
  while (p != end) {
    const char* run = p;
#if defined(__SSE2__)
    while (end - p >= 16) {
      unsigned m = special_mask16(p, true);
      if (m != 0) {
        p += __builtin_ctz(m);
        break;
      }
      p += 16;
    }
#endif
    while (p != end) {
      auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (static_cast<unsigned char>(*p) >= 0x80) {
      auto u = reinterpret_cast<const unsigned char*>(p);
      const auto u_end = reinterpret_cast<const unsigned char*>(end);
      const auto start = u;
      std::size_t maximal = 1, n = 0;
      while (u != u_end && *u >= 0x80 && (n = utf8::sequence(u, u_end, &maximal)) > 0) u += n;
      // Well-formed sequences are copied unchanged. The loop above stops at the end, at an ASCII
      // byte or at a malformed sequence; a high byte still under u means the last.
      out.append(p, static_cast<std::size_t>(u - start));
      if (u != u_end && *u >= 0x80) {
        out += "\xEF\xBF\xBD";
        u += maximal;
      }
      p = reinterpret_cast<const char*>(u);
      continue;
    }
    auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out += '"';
}

}  // namespace

std::size_t budget_for(std::size_t text_size) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Saturates instead of wrapping, which would turn a huge text size into a tiny budget.
  return text_size > kMax - kBudgetSlack ? kMax : text_size + kBudgetSlack;
}

namespace {
// The innermost live call budget of this thread. Parses find it here, without having it passed to
// them.
thread_local CallBudget* g_call_budget = nullptr;
}  // namespace

// A nested budget cannot exceed what its outer one has left: asking for 800 under an outer
// remainder of 600 gives 600. The objects form a stack through outer_, so they must be destroyed
// in reverse order and on the thread that made them.
CallBudget::CallBudget(std::size_t bytes) : left_(bytes), outer_(g_call_budget) {
  if (outer_) left_ = std::min(left_, outer_->left_);
  initial_ = left_;
  g_call_budget = this;
}

CallBudget::~CallBudget() {
  // Charges the outer budget with what was used here. If 200 of 600 went, initial_ - left_ is 200.
  if (outer_) outer_->take(initial_ - left_);
  g_call_budget = outer_;
}

CallBudget* CallBudget::current() { return g_call_budget; }

// Replaces whatever the document held, so values and views from an earlier parse of it become
// invalid. The error offset is written only on failure.
std::optional<std::string> parse_text(Document& doc, std::string_view text, std::size_t* error_offset) {
  doc.arena_.clear();
  doc.root_ = Value{};
  CallBudget* call = CallBudget::current();
  const std::size_t budget = call ? std::min(budget_for(text.size()), call->left()) : budget_for(text.size());
  Parser parser(text, doc.arena_, budget);
  auto e = parser.run(doc.root_);
  // Charged after a failed parse too, because the partial tree stays in the document.
  if (call) call->take(parser.used());
  doc.budget_left_ = budget - parser.used();
  if (e && error_offset) *error_offset = parser.error_offset();
  return e;
}

// The text is moved into the document before parsing, because the tree's views must point at the
// document's copy and not at the parameter.
std::optional<std::string> parse_into(Document& doc, std::string text, std::size_t* error_offset) {
  doc.text_ = std::move(text);
  return parse_text(doc, doc.text_, error_offset);
}

// The document keeps no copy here, so the caller must keep the text alive and unchanged as long as
// the tree is used.
std::optional<std::string> parse_view_into(Document& doc, std::string_view text, std::size_t* error_offset) {
  doc.text_.clear();
  return parse_text(doc, text, error_offset);
}

std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // The column of the offending byte, or of the last byte read at the end of the text.
  std::size_t column = offset - line_start + (offset < text.size() ? 1 : 0);
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Walks the tree and replaces each object whose sole key is kBytesKey with a raw string. The
// number kind and range are checked before it is used as an index. An error stops the walk,
// leaving earlier replacements in place.
std::optional<std::string> attach_value(Value& v, std::span<const std::string_view> parts, int depth) {
  if (depth > kMaxDepth) return std::string("nested too deeply");
  if (v.kind == Kind::Object && v.keys.size() == 1 && v.keys[0] == kBytesKey) {
    const Value& n = v.items[0];
    if (n.kind != Kind::Number || n.num != NumKind::Unsigned || n.u >= parts.size()) {
      return std::string("bad byte reference");
    }
    // Copied out first: n lives inside v.items, which the next assignment destroys.
    std::string_view part = parts[n.u];
    v = Value{};
    v.kind = Kind::String;
    v.raw = true;
    v.str = part;
    return std::nullopt;
  }
  if (v.kind == Kind::Object || (v.kind == Kind::Array && !v.packed)) {
    for (auto& item : v.items) {
      if (auto e = attach_value(item, parts, depth + 1)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace

// The document shares ownership of the buffer, so the views in parts must point into memory that
// owner keeps alive.
std::optional<std::string> attach_parts(Document& doc, std::shared_ptr<const std::string> owner,
                                        std::span<const std::string_view> parts) {
  doc.attached_ = std::move(owner);
  return attach_value(doc.root_, parts, 0);
}

// On failure returns null and gives the message without a position. The views in the tree hold as
// long as the returned document does.
std::shared_ptr<const Document> parse(std::string text, std::string* error) {
  auto doc = std::make_shared<Document>();
  if (auto e = parse_into(*doc, std::move(text))) {
    if (error) *error = *e;
    return nullptr;
  }
  return doc;
}

void Writer::u64(std::uint64_t v) {
  // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
  // out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) { out_ += format_double(v); }

void Writer::string(std::string_view s) { append_escaped(out_, s); }

void Writer::bytes(std::string raw) {
  // With no parts list the bytes go inline as base64 text. With one, the text gets an object
  // holding their index, the form attach_parts() looks for.
  if (!parts_) {
    out_ += '"';
    base64::encode_append(out_, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    out_ += '"';
    return;
  }
  out_ += "{\"";
  out_ += kBytesKey;
  out_ += "\":";
  // The size before the push is the index the bytes are about to get, so the push must come after.
  u64(parts_->size());
  out_ += '}';
  parts_->push_back(std::move(raw));
}

// The comma goes before every key but the first, so no trailing one has to be removed at the end.
void Writer::key(std::string_view k) {
  if (!first_) out_ += ',';
  append_escaped(out_, k);
  out_ += ':';
  first_ = false;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_escaped(out, s);
  return out;
}

void write_value(Writer& w, const Value& v) {
  switch (v.kind) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(v.boolean); break;
    case Kind::Number:
      if (v.num == NumKind::Unsigned) w.u64(v.u);
      else if (v.num == NumKind::Signed) w.i64(v.i);
      else w.f64(v.f);
      break;
    case Kind::String: w.string(v.str); break;
    case Kind::Array:
      w.begin_array();
      // A packed array keeps its elements as bytes and leaves items empty, so just one of the two
      // loops does work and the text is that of an ordinary number array.
      if (v.packed) {
        for (std::uint8_t b : v.bytes()) {
          w.element();
          w.u64(b);
        }
      }
      for (const auto& item : v.items) {
        w.element();
        write_value(w, item);
      }
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (std::size_t n = 0; n < v.keys.size(); ++n) {
        w.key(v.keys[n]);
        write_value(w, v.items[n]);
      }
      w.end_object();
      break;
  }
}

// Splits a finite number into its shortest round-trip digits and a decimal point position, meaning
// 0.digits times ten to the point. 1234.5 prints as 1.2345e+03, giving digits 12345 and point 4.
// Infinity and NaN have no exponent to find, so callers must filter them out first.
ShortestDigits shortest_digits(double v) {
  ShortestDigits d;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  for (char c : sci.substr(0, epos)) {
    if (c != '.') d.digits += c;
  }
  int exp10 = 0;
  // from_chars accepts a minus but not a plus, so a plus is skipped.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  d.point = exp10 + 1;
  return d;
}

// Finite results carry a point or an exponent, so the parser reads them back as doubles, not
// integers. JSON has no form for NaN or infinity, which become null.
std::string format_double(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  ShortestDigits d = shortest_digits(v);
  const std::string& digits = d.digits;
  int len = static_cast<int>(digits.size());
  int kk = d.point;
  std::string out = d.negative ? "-" : "";
  // Whole numbers: 1200 has digits 12 and point 4, so two zeros and ".0" are added, giving 1200.0.
  if (len <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - len), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 12345 with point 4 gives 1234.5.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small fractions: 0.00012 has digits 12 and point -3, so three zeros go before the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Very large or small values use an exponent one below the point, since one digit stands
    // before it: digits 15 with point -6 give 1.5e-7.
    out += digits[0];
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace tv::json

/*
 * Walks one request line just far enough to reach the value of its first top-level "id" and gives
 * back that slice, without parsing the line as a whole. find_id steps over the members before it,
 * with string_token and skip_value moving the cursor, and then valid_string or valid_number judges
 * the id alone by the full grammar. Skipping is loose and the final check is strict, so damage
 * after the id does not matter, nor does damage inside an earlier value whose end can still be
 * found.
 */
#include "request_id.h"

#include <cstring>
#include <string>

#include "../../../src/json.h"
#include "../../../src/utf8.h"

namespace tv::shell {

namespace {

// The cursor p_ only moves forward. A step that fails leaves it where it stopped, so a failed scan
// is given up, not resumed.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  std::optional<std::string_view> find_id() {
    skip_ws();
    if (!take('{')) return std::nullopt;
    skip_ws();
    if (peek() == '}') return std::nullopt;
    for (;;) {
      skip_ws();
      auto key = string_token();
      if (!key) return std::nullopt;
      skip_ws();
      if (!take(':')) return std::nullopt;
      skip_ws();
      // In {"a":[1,2],"id":7} the array is skipped as one value; on the next round start marks the
      // 7 and p_ stops at the brace, so the token is 7.
      const char* start = p_;
      if (!skip_value()) return std::nullopt;
      if (is_id(*key)) {
        std::string_view token(start, static_cast<std::size_t>(p_ - start));
        // The first id decides: a value such as true, null or an object ends the search with none,
        // even if a second id follows.
        if (valid_string(token) || valid_number(token)) return token;
        return std::nullopt;
      }
      skip_ws();
      if (take(',')) continue;
      return std::nullopt;  // '}' ends the object without an id; anything else cannot be read
    }
  }

 private:
  const char* p_;
  const char* end_;

  char peek() const { return p_ == end_ ? '\0' : *p_; }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // A string from its quote to the closing one, escapes skipped but not checked.
  std::optional<std::string_view> string_token() {
    const char* start = p_;
    if (!take('"')) return std::nullopt;
    for (;;) {
      const void* hit = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
      if (!hit) return std::nullopt;
      const char* q = static_cast<const char*>(hit);
      // An odd run of backslashes escapes the quote: in "a\" the quote is still part of the text,
      // while in "a\\" the pair is an escaped backslash and the string ends.
      std::size_t backslashes = 0;
      while (q - backslashes > p_ && q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') ++backslashes;
      p_ = q + 1;
      if (backslashes % 2 == 0) return std::string_view(start, static_cast<std::size_t>(p_ - start));
    }
  }

  // Any value: strings and nesting followed, scalars up to the next delimiter.
  bool skip_value() {
    char c = peek();
    if (c == '"') return string_token().has_value();
    if (c == '{' || c == '[') {
      // Braces and brackets share one count and are not matched by kind. Strings are jumped over
      // whole, so a bracket inside one is not counted.
      std::size_t depth = 0;
      while (p_ != end_) {
        c = *p_;
        if (c == '"') {
          if (!string_token()) return false;
          continue;
        }
        ++p_;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    // strchr also matches its own terminator, so a NUL byte ends a scalar too. An empty run, as in
    // {"a":,"id":1}, is a failure.
    const char* start = p_;
    while (p_ != end_ && !std::strchr(",}] \t\r\n", *p_)) ++p_;
    return p_ != start;
  }

  static bool is_id(std::string_view key) {
    if (key == "\"id\"") return true;
    if (key.find('\\') == std::string_view::npos) return false;
    auto doc = json::parse(std::string(key));  // "\u0069d" is the same key
    return doc && doc->root().str == "id";
  }

  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // The string grammar: no control characters, UTF-8, known escapes (\u with any four
  // hex digits, a lone surrogate included: its sender wrote it, and gets it back).
  static bool valid_string(std::string_view t) {
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
    auto p = reinterpret_cast<const unsigned char*>(t.data()) + 1;
    auto end = reinterpret_cast<const unsigned char*>(t.data()) + t.size() - 1;
    while (p < end) {
      if (*p < 0x20) return false;
      if (*p == '\\') {
        if (end - p < 2) return false;
        unsigned char e = p[1];
        if (e == 'u') {
          if (end - p < 6) return false;
          for (int k = 2; k < 6; ++k) {
            if (!hex(static_cast<char>(p[k]))) return false;
          }
          p += 6;
        } else if (std::strchr("\"\\/bfnrt", e) && e != '\0') {
          p += 2;
        } else {
          return false;
        }
        continue;
      }
      if (*p < 0x80) {
        ++p;
        continue;
      }
      std::size_t n = utf8::sequence(p, end);
      if (n == 0) return false;
      p += n;
    }
    return true;
  }

  // The number grammar, whatever the magnitude.
  static bool valid_number(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
      std::size_t from = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    // No further digit is read after a leading 0, so 01 stops at index 1 and fails the length test
    // at the end.
    if (i < t.size() && t[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < t.size() && t[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return i == t.size();
  }
};

}  // namespace

// The view points into the caller's line, so it has to be copied before that line is changed or
// moved from, as run_stdio_host does with id_text.
std::optional<std::string_view> request_id(std::string_view line) { return Scanner(line).find_id(); }

}  // namespace tv::shell

// A small JSON reader and writer for the command boundary.
//
// The reader builds a tree whose strings point into the parsed text where they
// need no unescaping, so large base64 payloads are never copied. Numbers keep
// their classification (unsigned, signed, floating) the way the argument
// readers need it to report range and type errors exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tv::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
enum class NumKind : std::uint8_t { Unsigned, Signed, Float };

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  NumKind num = NumKind::Unsigned;
  // A long array of byte values (kPackedMin or more plain integers 0 to 255) is
  // kept packed: `items` stays empty and `str` holds one byte per element. Read
  // arrays through size() and element(), or through the record readers.
  bool packed = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view str;          // String: decoded text
  std::vector<Value> items;      // Array items, or Object values
  std::vector<std::string_view> keys;  // Object keys, parallel to items

  static constexpr std::size_t kPackedMin = 256;

  bool is_null() const { return kind == Kind::Null; }
  // Number of array items (or object members).
  std::size_t size() const { return packed ? str.size() : items.size(); }
  // Array item n: a reference to it, or for a packed array the number in `scratch`.
  const Value& element(std::size_t n, Value& scratch) const {
    if (!packed) return items[n];
    scratch = Value{};
    scratch.kind = Kind::Number;
    scratch.u = static_cast<unsigned char>(str[n]);
    return scratch;
  }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(str.data()), str.size()};
  }
  bool is_object() const { return kind == Kind::Object; }
  // First member with this key, or nullptr.
  const Value* find(std::string_view key) const;
};

// Memory: a tree may take at most its text's size plus kBudgetSlack bytes beside the
// text (values, unescaped strings, packed arrays); a text that needs more is refused
// with kBudgetText. While a CallBudget is active on the thread, every parse also draws
// on it, so that texts read out of a call's arguments share that call's budget.
inline constexpr std::size_t kBudgetSlack = std::size_t{8} << 20;
inline constexpr std::string_view kBudgetText = "memory budget of the reader exceeded";

std::size_t budget_for(std::size_t text_size);

// Owns the text (unless parsed from a borrowed view) and every unescaped string the
// tree points at.
class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const Value& root() const { return root_; }
  // What the parse may still have taken of its budget.
  std::size_t budget_left() const { return budget_left_; }

 private:
  friend std::optional<std::string> parse_text(Document&, std::string_view, std::size_t*);
  friend std::optional<std::string> parse_into(Document&, std::string, std::size_t*);
  friend std::optional<std::string> parse_view_into(Document&, std::string_view, std::size_t*);
  std::string text_;
  std::vector<std::unique_ptr<std::string>> arena_;
  Value root_;
  std::size_t budget_left_ = 0;
};

// Parses `text` into `doc`; answers an error description on failure, and where it
// was found in `error_offset` when given.
std::optional<std::string> parse_into(Document& doc, std::string text, std::size_t* error_offset = nullptr);
// The same over a text the caller keeps alive for as long as `doc`: no copy is made.
std::optional<std::string> parse_view_into(Document& doc, std::string_view text, std::size_t* error_offset = nullptr);

// The budget of one call: its payload document's unused budget, which the parses run
// while the scope lives on this thread draw on (and use up).
class CallBudget {
 public:
  explicit CallBudget(std::size_t bytes);
  ~CallBudget();
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;

  // The innermost scope of this thread, or nullptr.
  static CallBudget* current();
  std::size_t left() const { return left_; }
  void take(std::size_t bytes) { left_ -= bytes < left_ ? bytes : left_; }

 private:
  std::size_t left_;
  std::size_t initial_ = 0;
  CallBudget* outer_;
};

// "line L column C" of a byte offset in `text`, 1-based.
std::string position_text(std::string_view text, std::size_t offset);

// Parses into a new shared document, or answers nullptr and sets `error`.
std::shared_ptr<const Document> parse(std::string text, std::string* error = nullptr);

// Compact writer.
class Writer {
 public:
  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void string(std::string_view s);
  // Appends text that is already valid JSON.
  void raw(std::string_view s) { out_ += s; }
  void begin_object() { out_ += '{'; first_ = true; }
  void end_object() { out_ += '}'; first_ = false; }
  void begin_array() { out_ += '['; first_ = true; }
  void end_array() { out_ += ']'; first_ = false; }
  void key(std::string_view k);
  // Separator before an array element.
  void element() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void reserve(std::size_t n) { out_.reserve(n); }
  std::string& str() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

// JSON string literal for `s`, quotes included.
std::string quote(std::string_view s);

// Writes a value tree back as compact JSON.
void write_value(Writer& w, const Value& v);

// Shortest text that reads back to the same double, in the JSON number form
// used for results ("1.0", "0.1", "1e21"); null for non-finite values.
std::string format_double(double v);

// The shortest round-trip digits of a finite, non-zero `v`: v = 0.digits × 10^point.
struct ShortestDigits {
  std::string digits;
  int point = 0;
  bool negative = false;
};
ShortestDigits shortest_digits(double v);

}  // namespace tv::json

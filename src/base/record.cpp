/*
 * Supplies the untemplated parts of record reading: turning a byte field into bytes, and wording
 * the value found in an "invalid type" message. `unexpected` picks the wording by kind and passes
 * floats to `plain_double` and text to `debug_string`, so that numbers appear without exponents
 * and control characters appear escaped.
 */
#include "src/base/record.h"

#include <charconv>
#include <cmath>

#include "src/base/base64.h"

namespace tv {

bool ByteField::decode_into(std::vector<std::uint8_t>& out) const {
  // Only the base64 form can fail; raw bytes are copied as they stand, and an empty field gives an
  // empty vector.
  if (!raw) return base64::decode(text, out, nullptr);
  auto b = bytes();
  out.assign(b.begin(), b.end());
  return true;
}

}  // namespace tv

namespace tv::detail {

namespace {

// The value as Rust's Display writes it: shortest round-trip digits, no exponent.
std::string plain_double(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The value is 0.DIGITS times ten to the power `point`. With digits "125", point -2 gives
  // 0.00125, point 1 gives 1.25 and point 5 gives 12500.
  json::ShortestDigits d = json::shortest_digits(v);
  std::string out = d.negative ? "-" : "";
  const std::string& digits = d.digits;
  int point = d.point;
  int len = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= len) {
    out += digits;
    out.append(static_cast<std::size_t>(point - len), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string debug_string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string unexpected(const json::Value& v) {
  switch (v.kind) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case json::Kind::Number:
      if (v.num == json::NumKind::Unsigned) return "integer `" + std::to_string(v.u) + "`";
      if (v.num == json::NumKind::Signed) return "integer `" + std::to_string(v.i) + "`";
      {
        std::string f = plain_double(v.f);
        // A whole number gets ".0", so 3.0 reads as a float and not like the integer 3.
        if (f.find('.') == std::string::npos) f += ".0";
        return "floating point `" + f + "`";
      }
    case json::Kind::String:
      // Raw strings hold plain bytes, so the message names their type and leaves the content out.
      if (v.raw) return "byte array";
      return "string " + debug_string(v.str);
    case json::Kind::Array:
      return "sequence";
    case json::Kind::Object:
      return "map";
  }
  return "value";
}

}  // namespace tv::detail

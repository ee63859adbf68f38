/*
 * Splits a version text into its parts and joins them back. SemVer::parse peels the suffixes off
 * the end first, checks each with identifiers, then requires three plain numbers in what is left.
 * A failed check yields no version rather than a partial one.
 */
#include <charconv>

#include "shell/context.h"

namespace tv::shell {

namespace {

bool numeric(std::string_view s, std::uint64_t& out) {
  // A lone 0 passes but 01 does not.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // Overflow sets ec. from_chars stops at the first non-digit, so the end check refuses 3.4 as the
  // patch of 1.2.3.4.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      bool okc = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!okc) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build goes first because it may hold hyphens: 1.2.3+a-b has build a-b and no pre.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!numeric(text.substr(0, d1), v.major) || !numeric(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !numeric(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace tv::shell

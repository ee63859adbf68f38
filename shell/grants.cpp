#include "shell/grants.h"

#include <algorithm>

namespace tv::shell {

bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool normalize_path(std::string_view path, std::string& out) {
  out.clear();
  if (path.empty() || path.front() != '/') return false;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    out += '/';
    out += part;
  }
  if (out.empty()) out = "/";
  return true;
}

bool Grants::allowed(std::string_view command, std::string_view window, bool remote_origin) const {
  for (const auto& e : entries) {
    if (e.command != command) continue;
    for (const auto& place : e.places) {
      if (remote_origin && place.local_only) continue;
      if (wildcard_match(place.window_pattern, window)) return true;
    }
  }
  return false;
}

namespace {

std::string expand(const std::string& pattern, const std::string& appdata) {
  return pattern.rfind("$APPDATA", 0) == 0 ? appdata + pattern.substr(8) : pattern;
}

}  // namespace

bool Grants::fs_allowed(std::string_view path, std::string_view appdata) const {
  std::string norm, base;
  if (!normalize_path(path, norm) || !normalize_path(appdata, base)) return false;
  for (const auto& d : fs_deny) {
    if (wildcard_match(expand(d, base), norm)) return false;
  }
  for (const auto& a : fs_allow) {
    if (wildcard_match(expand(a, base), norm)) return true;
  }
  return false;
}

bool Grants::fs_holds_denied(std::string_view path, std::string_view appdata) const {
  std::string norm, base;
  if (!normalize_path(path, norm) || !normalize_path(appdata, base)) return true;
  if (norm.back() != '/') norm += '/';
  for (const auto& d : fs_deny) {
    // The fixed start of the pattern, up to its first wildcard.
    std::string fixed = expand(d, base);
    fixed.resize(std::min(fixed.find_first_of("*?"), fixed.size()));
    if (fixed.starts_with(norm)) return true;
  }
  return false;
}

}  // namespace tv::shell

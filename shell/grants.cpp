/*
 * Answers whether a command or a path is granted, by matching wildcard patterns. Paths are
 * normalized before any pattern sees them, and the deny list is read before the allow list. What
 * no entry covers is refused, and a path that cannot be normalized counts as not allowed and as
 * holding something denied.
 */
#include "shell/grants.h"

#include <algorithm>

namespace tv::shell {

// Walks both texts and remembers the latest "*". On a mismatch it goes back there and lets the
// star take one more character: "a*bc" against "abbc" first pairs "b" with the first b, fails on
// "c", then succeeds with the star holding that b. A star also runs across "/".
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

// "/a//./b/" becomes "/a/b", and a path of separators alone becomes "/". When the answer is false,
// out may hold a partial path and must not be used.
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

constexpr std::string_view kAppData = "$APPDATA";

// A scope pattern against a path: "$APPDATA" stands for the data folder's name as it is
// written (a "*" or "?" in it is no wildcard), the rest of the pattern is matched as one.
bool scope_match(std::string_view pattern, std::string_view path, std::string_view appdata) {
  if (!pattern.starts_with(kAppData)) return wildcard_match(pattern, path);
  return path.starts_with(appdata) &&
         wildcard_match(pattern.substr(kAppData.size()), path.substr(appdata.size()));
}

// The fixed start of a pattern, up to its first wildcard.
std::string fixed_start(std::string_view pattern, std::string_view appdata) {
  std::string head;
  if (pattern.starts_with(kAppData)) {
    head = appdata;
    pattern.remove_prefix(kAppData.size());
  }
  // Without a wildcard find_first_of answers npos, and min then keeps the whole pattern. With the
  // folder /d, "$APPDATA/a*" gives "/d/a".
  return head + std::string(pattern.substr(0, std::min(pattern.find_first_of("*?"), pattern.size())));
}

}  // namespace

bool Grants::fs_allowed(std::string_view path, std::string_view appdata) const {
  std::string norm, base;
  if (!normalize_path(path, norm) || !normalize_path(appdata, base)) return false;
  // Denials come first, so a path that both lists match is refused.
  for (const auto& d : fs_deny) {
    if (scope_match(d, norm, base)) return false;
  }
  for (const auto& a : fs_allow) {
    if (scope_match(a, norm, base)) return true;
  }
  return false;
}

bool Grants::fs_holds_denied(std::string_view path, std::string_view appdata) const {
  std::string norm, base;
  if (!normalize_path(path, norm) || !normalize_path(appdata, base)) return true;
  // The added slash makes the comparison end at a whole folder name: /d/web becomes "/d/web/",
  // which is no start of "/d/webview/". The root already ends in one.
  if (norm.back() != '/') norm += '/';
  for (const auto& d : fs_deny) {
    if (fixed_start(d, base).starts_with(norm)) return true;
  }
  return false;
}

}  // namespace tv::shell

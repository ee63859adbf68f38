// Access grants: which shell module and plugin commands the page may call,
// from which window, and the file-system plugin's scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::shell {

struct GrantPlace {
  std::string window_pattern;  // a wildcard pattern over window labels
  bool local_only = true;      // local content only, no remote origin
};

struct GrantEntry {
  std::string command;  // "<module>.<command>", for example "clipboard.read_text"
  std::vector<GrantPlace> places;
};

struct Grants {
  std::vector<GrantEntry> entries;
  std::vector<std::string> fs_allow;  // "$APPDATA", "$APPDATA/*"
  std::vector<std::string> fs_deny;

  bool allowed(std::string_view command, std::string_view window, bool remote_origin) const;
  // True when `path` (absolute) lies within the file-system scope for the data folder `appdata`.
  bool fs_allowed(std::string_view path, std::string_view appdata) const;
  // True when something the scope denies lies below the folder `path` (removing it
  // with everything below would reach what is denied).
  bool fs_holds_denied(std::string_view path, std::string_view appdata) const;
};

// Wildcard match: "*" any run of characters, "?" one character.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Collapses "." and repeated separators; nothing when a ".." component appears.
bool normalize_path(std::string_view path, std::string& out);

}  // namespace tv::shell

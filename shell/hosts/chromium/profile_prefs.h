// Settings the window host keeps in the web view's profile before the browser
// starts: values Chromium only reads from its own preferences file.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tv::shell::chromium {

// One preference: an object member reached through `path` (object keys from the
// root), set to `value` (JSON text).
struct Preference {
  std::vector<std::string> path;
  std::string value;
};

// The preferences that let the page at `origin` keep the cookies of the service it
// talks to: as a top-level site, the app origin may use third-party cookies.
std::vector<Preference> app_cookie_preferences(std::string_view origin);

// Merges `prefs` into the preferences text `text` (an empty text is an empty
// profile); members it does not name are kept as they are. Answers the new text,
// the same text when nothing changed, or an error when `text` is not a JSON object.
std::expected<std::string, std::string> merge_preferences(std::string_view text, const std::vector<Preference>& prefs);

// Applies `prefs` to `<profile_dir>/Default/Preferences`, creating it when missing.
// A file that cannot be read as JSON is kept as "Preferences.bad" (as Chromium does)
// and replaced. The file is replaced atomically and only when something changed.
std::expected<void, std::string> apply_preferences(const std::string& profile_dir, const std::vector<Preference>& prefs);

}  // namespace tv::shell::chromium

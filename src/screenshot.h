// The screenshot command: decodes a PNG (or any image) from base64 or a data URL
// and writes it into the screenshot folder.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/command.h"

namespace tv {

inline constexpr std::string_view kScreenshotFolder = "Telvane-Screenshots";

// "<home>/Documents/Telvane-Screenshots", or "<shared_root>/Telvane-Screenshots" when
// `home` is null, not absolute or not valid UTF-8.
std::string screenshot_dir(const char* home, std::string_view shared_root = "/tmp");

// Writes `base64_png` (plain base64 or a data URL) as `filename` in the folder under
// `home`, or as the first free "name (n).ext" when that name is taken; answers the
// full path, or the error text. The folder in the shared place is
// made this user's alone (mode 0700); one there already as a link or of another user
// is refused.
std::expected<std::string, std::string> save_screenshot(const char* home, std::string_view filename,
                                                        std::string_view base64_png,
                                                        std::string_view shared_root = "/tmp");

std::span<const CommandSpec> screenshot_commands();

}  // namespace tv

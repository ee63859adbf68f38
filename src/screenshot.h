// The screenshot command: decodes a PNG (or any image) from base64 or a data URL
// and writes it into the screenshot folder.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command.h"

namespace tv {

inline constexpr std::string_view kScreenshotFolder = "Telvane-Screenshots";

// "<home>/Documents/Telvane-Screenshots", or "/tmp/Telvane-Screenshots" when `home`
// is null or not valid UTF-8.
std::string screenshot_dir(const char* home);

// Writes `base64_png` (plain base64 or a data URL) as `filename` in the folder under
// `home`; answers the full path, or the error text.
std::expected<std::string, std::string> save_screenshot(const char* home, std::string_view filename,
                                                        std::string_view base64_png);

std::span<const CommandSpec> screenshot_commands();

}  // namespace tv

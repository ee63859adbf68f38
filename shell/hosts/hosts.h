#pragma once

#include <expected>
#include <optional>
#include <string>

#include "../app.h"

namespace tv::shell {

// The process exit status, or why the host could not run.
using HostResult = std::expected<int, std::string>;

// Answers the exit status, or nothing when the host could not run.
std::optional<int> run_stdio_host(App& app);
HostResult run_chromium_host(App& app);

}  // namespace tv::shell

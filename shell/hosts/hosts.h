#pragma once

#include <optional>

#include "../app.h"

namespace tv::shell {

// Each answers the process exit status, or nothing when the host could not run.
std::optional<int> run_stdio_host(App& app);
std::optional<int> run_chromium_host(App& app);

}  // namespace tv::shell

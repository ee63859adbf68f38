#include "screenshot.h"

namespace tv {

std::span<const CommandSpec> screenshot_commands() { return {}; }

}  // namespace tv

#pragma once

#include <span>

#include "command.h"

namespace tv {



std::span<const CommandSpec> screenshot_commands();

}  // namespace tv

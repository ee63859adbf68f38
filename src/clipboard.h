#pragma once

#include <span>

#include "command.h"

namespace tv {



std::span<const CommandSpec> clipboard_commands();

}  // namespace tv

// The clipboard commands: plain text through the shell's clipboard plugin.
// Both run on the shell's async runtime.
#pragma once

#include <span>

#include "src/command.h"

namespace tv {

std::span<const CommandSpec> clipboard_commands();

}  // namespace tv

#pragma once

#include <span>

#include "command.h"

namespace tv {

class TerminalStore {};

std::span<const CommandSpec> terminal_commands();

}  // namespace tv

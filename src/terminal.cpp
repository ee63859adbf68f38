#include "terminal.h"

namespace tv {

std::span<const CommandSpec> terminal_commands() { return {}; }

}  // namespace tv

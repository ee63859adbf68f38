#include "e2e.h"

namespace tv {

std::span<const CommandSpec> e2e_commands() { return {}; }

}  // namespace tv

#include "controlled.h"

namespace tv {

std::span<const CommandSpec> controlled_commands() { return {}; }

}  // namespace tv
